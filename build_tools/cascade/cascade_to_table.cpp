// Build-time converter: reads boosted LBP face cascades (the XML files of
// Debian's opencv-data) and writes a C++ source holding each as compact
// integer tables for pictures/face_detect.cpp, with the licence comment each
// file opens with. Leaf values and stage thresholds become fixed point
// (kCascadeOne = 1.0) by integer arithmetic on their decimal text, so the
// tables are the same whatever machine runs this. A file that is not such a
// cascade, or whose numbers do not hold together, is refused: nothing is written.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kLargestFile = 4 << 20;
constexpr int kLargestDepth = 16;
constexpr std::int64_t kOne = 1 << 20;  // kCascadeOne of pictures/face_cascade.hpp
constexpr int kLargestWindow = 64;
constexpr std::size_t kLargestCount = 10000;

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Element {
    std::string name;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;

    const Element& child(std::string_view wanted) const {
        const Element* found = nullptr;
        for (const auto& each : children) {
            if (each->name != wanted) continue;
            if (found) throw Refused("<" + name + "> has more than one <" + std::string(wanted) + ">");
            found = each.get();
        }
        if (!found) throw Refused("<" + name + "> has no <" + std::string(wanted) + ">");
        return *found;
    }
};

// Enough XML for these files: elements, text, comments, the declaration and
// attributes (skipped). The first comment is kept: it is the file's licence.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::unique_ptr<Element> document(std::string& notice) {
        skipSpace();
        if (text_.substr(at_, 5) == "<?xml") skipPast("?>");
        for (;;) {
            skipSpace();
            if (text_.substr(at_, 4) != "<!--") break;
            const std::size_t end = text_.find("-->", at_ + 4);
            if (end == std::string_view::npos) throw Refused("a comment is not closed");
            if (notice.empty()) notice = std::string(text_.substr(at_ + 4, end - at_ - 4));
            at_ = end + 3;
        }
        auto root = element(0);
        skipSpace();
        if (at_ != text_.size()) throw Refused("text follows the document's end");
        return root;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;

    void skipSpace() {
        while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) ++at_;
    }
    void skipPast(std::string_view end) {
        const std::size_t found = text_.find(end, at_);
        if (found == std::string_view::npos) throw Refused("the file ends inside markup");
        at_ = found + end.size();
    }

    std::unique_ptr<Element> element(int depth) {
        if (depth > kLargestDepth) throw Refused("elements nest too deep");
        if (at_ >= text_.size() || text_[at_] != '<') throw Refused("an element was expected");
        ++at_;
        auto made = std::make_unique<Element>();
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
            made->name += text_[at_++];
        }
        if (made->name.empty()) throw Refused("an element has no name");
        const std::size_t close = text_.find('>', at_);
        if (close == std::string_view::npos) throw Refused("the file ends inside <" + made->name + ">");
        const bool empty = text_[close - 1] == '/';
        at_ = close + 1;
        if (empty) return made;
        for (;;) {
            const std::size_t next = text_.find('<', at_);
            if (next == std::string_view::npos) throw Refused("<" + made->name + "> is not closed");
            made->text += text_.substr(at_, next - at_);
            at_ = next;
            if (text_.substr(at_, 4) == "<!--") {
                skipPast("-->");
            } else if (text_.substr(at_, 2) == "</") {
                at_ += 2;
                const std::size_t end = text_.find('>', at_);
                if (end == std::string_view::npos || text_.substr(at_, end - at_) != made->name) {
                    throw Refused("<" + made->name + "> is closed by another element");
                }
                at_ = end + 1;
                return made;
            } else {
                made->children.push_back(element(depth + 1));
            }
        }
    }
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

std::int64_t integer(const std::string& word, std::int64_t low, std::int64_t high) {
    std::size_t at = word.size() > 0 && word[0] == '-' ? 1 : 0;
    if (at == word.size() || word.size() > 12) throw Refused("\"" + word + "\" is not a whole number");
    std::int64_t value = 0;
    for (; at < word.size(); ++at) {
        if (word[at] < '0' || word[at] > '9') throw Refused("\"" + word + "\" is not a whole number");
        value = value * 10 + (word[at] - '0');
    }
    if (word[0] == '-') value = -value;
    if (value < low || value > high)
        throw Refused(word + " is outside " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

std::int64_t integer(const Element& element, std::int64_t low, std::int64_t high) {
    const auto all = words(element.text);
    if (all.size() != 1) throw Refused("<" + element.name + "> does not hold one number");
    return integer(all[0], low, high);
}

// A decimal (with an optional exponent) times kOne, rounded half away from
// zero; at most 12 significant digits count. |value| below 1024.
std::int64_t fixedPoint(const std::string& word) {
    std::size_t at = 0;
    const bool negative = at < word.size() && word[at] == '-';
    if (negative || (at < word.size() && word[at] == '+')) ++at;
    std::int64_t mantissa = 0;
    int exponent = 0, digits = 0, significant = 0;
    bool point = false;
    for (; at < word.size() && (std::isdigit(static_cast<unsigned char>(word[at])) || word[at] == '.'); ++at) {
        if (word[at] == '.') {
            if (point) throw Refused("\"" + word + "\" is not a number");
            point = true;
            continue;
        }
        ++digits;
        if (significant == 0 && word[at] == '0') {
            if (point) --exponent;
            continue;
        }
        if (significant < 12) {
            mantissa = mantissa * 10 + (word[at] - '0');
            ++significant;
            if (point) --exponent;
        } else if (!point) {
            ++exponent;
        }
    }
    if (digits == 0) throw Refused("\"" + word + "\" is not a number");
    if (at < word.size()) {
        if (word[at] != 'e' && word[at] != 'E') throw Refused("\"" + word + "\" is not a number");
        std::string power = word.substr(at + 1);
        if (!power.empty() && power[0] == '+') power.erase(0, 1);
        exponent += static_cast<int>(integer(power, -99, 99));
    }
    // mantissa * 10^exponent * kOne, with mantissa below 10^12.
    std::int64_t value = mantissa * kOne;  // below 2^60
    for (; exponent > 0; --exponent) {
        if (value >= 1024 * kOne) throw Refused(word + " is too large");
        value *= 10;
    }
    if (exponent < -24) {
        value = 0;
    } else if (exponent < 0) {
        std::int64_t divisor = 1;
        for (int i = 0; i < -exponent && i < 18; ++i) divisor *= 10;
        if (-exponent > 18) {
            for (int i = 18; i < -exponent; ++i) value /= 10;
        }
        value = (value + divisor / 2) / divisor;
    }
    if (value >= 1024 * kOne) throw Refused(word + " is too large");
    return negative ? -value : value;
}

struct Weak {
    int feature = 0;
    std::uint32_t subset[8] = {};
    std::int64_t pass = 0, fail = 0;
};
struct Stage {
    std::int64_t threshold = 0;
    std::vector<Weak> weak;
};
struct Cascade {
    std::string name, notice;
    int width = 0, height = 0;
    std::vector<Stage> stages;
    std::vector<std::array<int, 4>> features;
};

Cascade readCascade(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refused("cannot be read");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > kLargestFile) throw Refused("is larger than 4 MiB");
    Cascade cascade;
    cascade.name = name;
    const auto root = Parser(text).document(cascade.notice);
    if (root->name != "opencv_storage") throw Refused("is not a cascade file (no <opencv_storage>)");
    const Element& top = root->child("cascade");
    if (words(top.child("stageType").text) != std::vector<std::string>{"BOOST"}) throw Refused("is not boosted");
    if (words(top.child("featureType").text) != std::vector<std::string>{"LBP"})
        throw Refused("is not of LBP features");
    if (integer(top.child("featureParams").child("maxCatCount"), 256, 256) != 256) throw Refused("bad categories");
    cascade.width = static_cast<int>(integer(top.child("width"), 3, kLargestWindow));
    cascade.height = static_cast<int>(integer(top.child("height"), 3, kLargestWindow));

    for (const auto& feature : top.child("features").children) {
        if (feature->name != "_") throw Refused("<features> holds <" + feature->name + ">");
        const auto numbers = words(feature->child("rect").text);
        if (numbers.size() != 4) throw Refused("a feature's rectangle is not four numbers");
        std::array<int, 4> rect{};
        for (int i = 0; i < 4; ++i) rect[i] = static_cast<int>(integer(numbers[i], i < 2 ? 0 : 1, kLargestWindow));
        // Three by three blocks of width x height inside the window.
        if (rect[0] + 3 * rect[2] > cascade.width || rect[1] + 3 * rect[3] > cascade.height) {
            throw Refused("a feature reaches outside the " + std::to_string(cascade.width) + " x " +
                          std::to_string(cascade.height) + " window");
        }
        cascade.features.push_back(rect);
    }
    if (cascade.features.empty() || cascade.features.size() > kLargestCount) throw Refused("bad feature count");

    const Element& stages = top.child("stages");
    const std::int64_t stageCount = integer(top.child("stageNum"), 1, 1000);
    if (static_cast<std::size_t>(stageCount) != stages.children.size()) {
        throw Refused("says " + std::to_string(stageCount) + " stages but holds " +
                      std::to_string(stages.children.size()));
    }
    std::size_t weakTotal = 0;
    for (const auto& stageElement : stages.children) {
        if (stageElement->name != "_") throw Refused("<stages> holds <" + stageElement->name + ">");
        Stage stage;
        stage.threshold = fixedPoint(words(stageElement->child("stageThreshold").text).at(0));
        const Element& weakList = stageElement->child("weakClassifiers");
        const std::int64_t count = integer(stageElement->child("maxWeakCount"), 1, 1000);
        if (static_cast<std::size_t>(count) != weakList.children.size()) {
            throw Refused("a stage says " + std::to_string(count) + " classifiers but holds " +
                          std::to_string(weakList.children.size()));
        }
        std::int64_t reach = 0;
        for (const auto& weakElement : weakList.children) {
            const auto nodes = words(weakElement->child("internalNodes").text);
            const auto leaves = words(weakElement->child("leafValues").text);
            // One split into two leaves: "0 -1 feature" and 256 bits of subset.
            if (nodes.size() != 11 || nodes[0] != "0" || nodes[1] != "-1") {
                throw Refused("a classifier is not a single split on 256 categories");
            }
            if (leaves.size() != 2) throw Refused("a classifier has not two leaves");
            Weak weak;
            weak.feature =
                static_cast<int>(integer(nodes[2], 0, static_cast<std::int64_t>(cascade.features.size()) - 1));
            for (int i = 0; i < 8; ++i) {
                weak.subset[i] = static_cast<std::uint32_t>(integer(nodes[3 + i], INT32_MIN, INT32_MAX));
            }
            weak.pass = fixedPoint(leaves[0]);
            weak.fail = fixedPoint(leaves[1]);
            reach += std::max(weak.pass < 0 ? -weak.pass : weak.pass, weak.fail < 0 ? -weak.fail : weak.fail);
            stage.weak.push_back(weak);
        }
        // The detector sums a stage in 32 bits.
        if (reach >= (std::int64_t{1} << 30)) throw Refused("a stage's sum could overflow");
        weakTotal += stage.weak.size();
        cascade.stages.push_back(std::move(stage));
    }
    if (weakTotal > kLargestCount) throw Refused("has too many classifiers");
    return cascade;
}

// The notice as a C++ string literal, line by line.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            out += "\\n\"\n    \"";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string notices(const std::vector<Cascade>& cascades) {
    std::string text;
    for (const Cascade& cascade : cascades) {
        text += "The face detector's cascade " + cascade.name + ".xml, from Debian's opencv-data:\n" +
                (cascade.notice.empty() ? std::string("(no notice in the file)\n") : cascade.notice) + "\n";
    }
    return text;
}

std::string table(const std::vector<Cascade>& cascades) {
    std::ostringstream out;
    out << "// Generated at build time from the face cascades of Debian's opencv-data; do not edit.\n"
           "#include \"pictures/face_cascade.hpp\"\n\nnamespace vexo {\nnamespace {\n\n";
    for (std::size_t c = 0; c < cascades.size(); ++c) {
        const Cascade& cascade = cascades[c];
        out << "constexpr LbpFeature kFeatures" << c << "[] = {\n";
        for (const auto& rect : cascade.features) {
            out << "    {" << rect[0] << ", " << rect[1] << ", " << rect[2] << ", " << rect[3] << "},\n";
        }
        out << "};\n\nconstexpr LbpWeak kWeak" << c << "[] = {\n";
        for (const Stage& stage : cascade.stages) {
            for (const Weak& weak : stage.weak) {
                out << "    {" << weak.feature << ", {";
                for (int i = 0; i < 8; ++i) out << (i ? ", " : "") << weak.subset[i] << "u";
                out << "}, " << weak.pass << ", " << weak.fail << "},\n";
            }
        }
        out << "};\n\nconstexpr LbpStage kStages" << c << "[] = {\n";
        std::size_t first = 0;
        for (const Stage& stage : cascade.stages) {
            out << "    {" << first << ", " << stage.weak.size() << ", " << stage.threshold << "},\n";
            first += stage.weak.size();
        }
        out << "};\n\n";
    }
    out << "constexpr LbpCascade kCascades[] = {\n";
    for (std::size_t c = 0; c < cascades.size(); ++c) {
        out << "    {\"" << cascades[c].name << "\", " << cascades[c].width << ", " << cascades[c].height
            << ", kFeatures" << c << ", kStages" << c << ", kWeak" << c << "},\n";
    }
    out << "};\n\n}  // namespace\n\nstd::span<const LbpCascade> faceCascades() { return kCascades; }\n\n"
           "const char* faceCascadeNotice() {\n    return ";
    out << literal(notices(cascades)) << ";\n}\n\n}  // namespace vexo\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    // --notice FILE: the cascades' licence notices, as text, there too.
    const bool notice = argc > 2 && std::string(argv[1]) == "--notice";
    const int first = notice ? 3 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: cascade_to_table [--notice NOTICE.txt] CASCADE.xml... OUT.cpp\n");
        return 2;
    }
    std::vector<Cascade> cascades;
    for (int i = first; i + 1 < argc; ++i) {
        std::string name = argv[i];
        name = name.substr(name.find_last_of("/\\") + 1);
        if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") name.resize(name.size() - 4);
        try {
            cascades.push_back(readCascade(argv[i], name));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cascade_to_table: %s: %s\n", argv[i], error.what());
            return 1;
        }
    }
    if (notice) {
        std::ofstream text(argv[2], std::ios::binary);
        text << notices(cascades);
        text.close();
        if (!text) {
            std::fprintf(stderr, "cascade_to_table: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    const std::string out = table(cascades);
    std::ofstream file(argv[argc - 1], std::ios::binary);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "cascade_to_table: cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
