#pragma once

#include "shell/files/sys_calls.hpp"

// Fault hooks for the tests: each installs itself over the file layer's
// system calls (sys::installFaultHook) for its lifetime and puts back the one
// it replaced.
namespace vexo::testing {

// Fails the nth wrapped call from now (1-based) with `error`.
class FailNthCall : public sys::FaultHook {
public:
    FailNthCall(int nth, int error) : nth_(nth), error_(error), previous_(sys::installFaultHook(this)) {}
    ~FailNthCall() override { sys::installFaultHook(previous_); }
    FailNthCall(const FailNthCall&) = delete;
    FailNthCall& operator=(const FailNthCall&) = delete;

    int errorFor(sys::Call call) override {
        if (++calls_ != nth_) return 0;
        failed_ = call;
        return error_;
    }
    bool fired() const { return calls_ >= nth_; }
    // The call that failed, once fired().
    sys::Call failedCall() const { return failed_; }

private:
    int nth_;
    int error_;
    int calls_ = 0;
    sys::Call failed_ = sys::Call::open;
    sys::FaultHook* previous_;
};

// Fails the nth wrapped call of one kind from now (1-based) with `error`;
// calls of other kinds run.
class FailNthOf : public sys::FaultHook {
public:
    FailNthOf(sys::Call call, int nth, int error)
        : call_(call), left_(nth), error_(error), previous_(sys::installFaultHook(this)) {}
    ~FailNthOf() override { sys::installFaultHook(previous_); }
    FailNthOf(const FailNthOf&) = delete;
    FailNthOf& operator=(const FailNthOf&) = delete;

    int errorFor(sys::Call call) override { return call == call_ && --left_ == 0 ? error_ : 0; }

private:
    sys::Call call_;
    int left_;
    int error_;
    sys::FaultHook* previous_;
};

}  // namespace vexo::testing
