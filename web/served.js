"use strict";
// The page served by `vexo-tool studio` on the user's own folder. Its address
// is http://127.0.0.1:PORT/KEY/, and /api/hello with that key answers: the
// panels' archive work (every operation studio.js's `program` asks of its
// one call(): imports, exports, undo, redo, restore, patches, the history
// and the gallery) then goes to the server, which does it on the folder's
// real kaodata.dat and its history with the same code; nothing lives in the
// browser's storage. Anywhere else (a
// static host, no key) the page works on its own copy, as before, and this
// file does nothing.
//
// The calls (docs/guide/browser.md): POST /api/OPERATION with the key in the
// X-Vexo-Token header, the fields as JSON (or, with files, a multipart body
// whose part "request" holds them). Looks are synchronous, as studio.js's
// panels are; a write is asynchronous, so that the page can say what it
// waits for while another program holds the archive's lock.
//
// The editor's screen and the paint panel work on a copy of the archive in
// the editor's working folder (in memory), fetched anew while the editor
// stands at its menu; what they write there is written into the real
// archive as their own kind of change.
var served = (() => {
  const found = location.pathname.match(/^\/([0-9a-f]{32})\//);
  const state = {
    active: false,     // the server answered: every archive call goes there
    token: found ? found[1] : null,
    folder: "",        // the folder served, as the server names it
    archiveName: "kaodata.dat",
    records: 0,
    history: false,    // the archive has a history file
    local: false,      // a look at the editor's own copy, by the page's program
    writing: false,    // a write of the page is under way
  };

  let stamp = null;  // the archive's and the history's state at the last look

  function request(operation, fields, files, asynchronous, binary) {
    let body;
    const headers = { "X-Vexo-Token": state.token };
    if (files && files.length) {
      // One buffer, not a blob a file: a batch of 307 pictures is sent at once.
      const boundary = "vexo-" + Array.from(crypto.getRandomValues(new Uint8Array(16)),
                                            byte => byte.toString(16).padStart(2, "0")).join("");
      const encoder = new TextEncoder();
      const quoted = text => text.replace(/["\r\n]/g, character => encodeURIComponent(character));
      const pieces = [encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="request"\r\n\r\n` +
                                     JSON.stringify(fields || {}) + "\r\n")];
      for (const file of files) {
        pieces.push(encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${file.field}"; ` +
                                   `filename="${quoted(file.name)}"\r\nContent-Type: application/octet-stream\r\n\r\n`),
                    file.bytes, encoder.encode("\r\n"));
      }
      pieces.push(encoder.encode(`--${boundary}--\r\n`));
      body = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
      let at = 0;
      for (const piece of pieces) { body.set(piece, at); at += piece.length; }
      headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    } else {
      body = JSON.stringify(fields || {});
      headers["Content-Type"] = "application/json";
    }
    if (asynchronous) {
      return fetch("/api/" + operation, { method: "POST", headers, body, cache: "no-store" })
        .then(async response => ({ status: response.status, text: await response.text(),
                                   serverMs: parseFloat((response.headers.get("Server-Timing") || "").split("dur=")[1]) }),
              error => ({ status: 0, text: JSON.stringify({ error: "the studio does not answer (" + error + ")" }) }));
    }
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/" + operation, false);
    // A synchronous request of a page takes text only: the bytes come as
    // one character each.
    if (binary) xhr.overrideMimeType("text/plain; charset=x-user-defined");
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    try {
      xhr.send(body);
    } catch (error) {
      return { status: 0, text: JSON.stringify({ error: "the studio does not answer (it has ended?)" }) };
    }
    if (binary && xhr.status === 200) {
      const text = xhr.responseText;
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i) & 0xff;
      return { status: 200, bytes };
    }
    return { status: xhr.status, text: xhr.responseText };
  }

  function parsed(answer) {
    try { return JSON.parse(answer.text); } catch (e) { return { error: answer.text || "no answer" }; }
  }

  // The folder's name left out of what the studio says: the archive and the
  // files by their own names, as the page names them.
  function shown(text) {
    return state.folder ? text.split(state.folder + "/").join("").split(state.folder + "\\").join("") : text;
  }

  // An answer as the page's program gives one: {ok, report, text, message,
  // warnings}; a failure carries the report it has (a patch's conflicts).
  // The files the operation made are put where the page's program would
  // have made them.
  function result(answer, where) {
    const reply = parsed(answer);
    const text = shown(reply.text || "");
    const ok = answer.status === 200;
    if (ok && where) {
      for (const [name, data] of Object.entries(reply.files || {})) {
        const path = where + "/" + name;
        const folders = path.split("/").slice(1, -1);
        for (let at = 1; at <= folders.length; ++at) {
          try { FS.mkdir("/" + folders.slice(0, at).join("/")); } catch (e) { /* there */ }
        }
        FS.writeFile(path, Uint8Array.from(atob(data), character => character.charCodeAt(0)));
      }
    }
    return { ok, report: reply.report || null, text,
             message: ok ? text.trim().split("\n").pop() || "" : shown(reply.error || "the studio answered " + answer.status),
             warnings: (reply.warnings || []).map(shown) };
  }

  const refusal = () => ({ ok: false, refused: true, message: `The editor is in ${program.place()}: nothing is ` +
                           "written while it is inside a command or a prompt. Finish it (back at the menu), then try again." });

  // A write: a panel's is refused unless the editor is at its menu (the
  // editor's own comes while it is still in its command); while it waits,
  // the page says for what (the studio's lock-wait report), asked a few
  // times a second once it has taken a moment.
  async function writing(operation, fields, files, where, editors = false) {
    if (!editors && !program.atMenu()) return refusal();
    let done = false;
    const watch = async () => {
      while (!done) {
        await new Promise(resolve => setTimeout(resolve, 250));
        if (done) break;
        const status = parsed(await request("status", {}, null, true));
        if (!done && status.waiting) {
          say("Waiting: " + status.waiting);
          tell("Waiting: " + status.waiting + ". The write goes on once it lets go.", "warning");
        }
      }
    };
    watch();
    state.writing = true;
    const started = performance.now();
    const answer = await request(operation, fields, files, true);
    done = true;
    // For the benchmark (tests/web/served_test.py --figures): the call's time.
    Module.vexoWriteMs = performance.now() - started;
    Module.vexoWriteServerMs = answer.serverMs;
    // The page shows its own write itself (studio.js refreshes its panels):
    // the next look is not to take it for another program's.
    const hello = await request("hello", {}, null, true);
    if (hello.status === 200) {
      const said = parsed(hello);
      stamp = said.stamp;
      state.history = said.history;
    }
    state.writing = false;
    return result(answer, where);
  }

  // A look at what the archive holds under its lock. While another program
  // holds it (a look gives up after a few seconds), the page keeps what it
  // saw last, says so, and puts its other looks off for a moment rather
  // than wait again for each.
  const seen = new Map();
  let lockedUntil = 0;
  function locked(answer) {
    if (answer.status !== 423) return false;
    lockedUntil = performance.now() + 2000;
    tell(shown(parsed(answer).error || "") + ". The page shows what it saw before.", "warning");
    return true;
  }
  function lookAt(operation, fields, files) {
    const key = operation + JSON.stringify(fields);
    if (performance.now() < lockedUntil && seen.has(key)) return seen.get(key);
    const answer = request(operation, fields, files);
    if (locked(answer)) return seen.get(key) || answer;
    if (answer.status === 200) seen.set(key, answer);
    return answer;
  }

  // The fields of a request that name a file the operation reads, in the
  // page's folder of the call: the files are sent with it, by those names.
  const readFields = ["picture", "pictures", "sheet", "patch", "base"];
  const looks = new Set(["history", "state", "diff"]);

  // studio.js's call(name, request, where) for the served folder's archive:
  // the operation the studio's, with the files it reads sent and those it
  // makes put in `where`; a write is asynchronous. null for a call on the
  // editor's own copy (the page's program does that one).
  function call(name, fields, where) {
    if (!state.active || state.local) return null;
    const files = [];
    for (const field of readFields) {
      const named = fields[field];
      for (const file of typeof named === "string" ? [named] : Array.isArray(named) ? named : []) {
        files.push({ field, name: file, bytes: FS.readFile(where + "/" + file) });
      }
    }
    const route = name.replace(/ /g, "-");
    const known = (facts && facts.operations || []).find(operation => operation.name === name);
    const writes = known ? known.writes_archive && !fields.dry_run && !fields.preview : false;
    if (writes) return writing(route, fields, files, where);
    return result(looks.has(name) ? lookAt(route, fields, files) : request(route, fields, files), where);
  }

  // Whether the served folder has the archive or its history; null for any
  // other file (the page's own), and for a look at the editor's own copy.
  function exists(path) {
    if (!state.active || state.local) return null;
    if (path === archive) return state.records > 0;
    if (path === history) return state.history;
    return null;
  }

  // The archive or its history downloaded from the folder.
  function download(path, name) {
    if (!state.active || (path !== archive && path !== history)) return false;
    const answer = request(path === archive ? "archive" : "history-file", {}, null, false, true);
    if (answer.status !== 200) tell(result(answer).message, "error");
    else downloadBytes(answer.bytes, name);
    return true;
  }

  function historyOfCopy() {
    try { FS.stat(history); return true; } catch (e) { return false; }
  }

  // The editor's copy of the archive, fetched anew while it stands at its
  // menu (it reads the archive afresh at its next command). Its own history
  // there is removed once its entries are written into the folder's, so
  // that one there means a write of the editor not yet sent: then the copy
  // waits. A copy that did not change is not written again.
  function mirror() {
    if (!state.active || !program.atMenu() || historyOfCopy() || performance.now() < lockedUntil) return;
    const answer = request("archive", {}, null, false, true);
    locked(answer);
    if (answer.status !== 200) return;
    state.records = answer.bytes.length / 1920;
    let current = null;
    try { current = FS.readFile(archive); } catch (e) { /* none yet */ }
    const same = current && current.length === answer.bytes.length &&
      current.every((byte, at) => byte === answer.bytes[at]);
    if (!same) FS.writeFile(archive, answer.bytes);
  }

  // What the page's editor saved or copied, or its paint panel painted, in
  // its copy, written into the archive as its own kind of change with the
  // name it has there (its entries read from its own history there, by the
  // page's program), one forwarding at a time.
  let forwarding = Promise.resolve();
  function forwardPageWrites() {
    forwarding = forwarding.then(async () => {
      if (!historyOfCopy()) return;
      let entries = [];
      state.local = true;
      try {
        entries = program.historyEntries();
      } finally {
        state.local = false;
      }
      for (const entry of entries) {
        if (!["editor save", "copy", "paint"].includes(entry.source)) continue;
        const bytes = FS.readFile(archive).slice((entry.record - 1) * 1920, entry.record * 1920);
        const fields = { record: String(entry.record), source: entry.source };
        if (entry.source_name) fields.name = entry.source_name;
        const written = await writing("write-record", fields, [{ field: "record", name: "record.dat", bytes }], "",
                                      true);
        if (!written.ok) tell(written.message, "error");
      }
      try { FS.unlink(history); } catch (e) { /* gone */ }
    });
    return forwarding;
  }

  // Another program's write (the editor's save, vexo-tool's) shows at the
  // page's next look: every few seconds, and whenever the page gets the
  // focus, it asks whether the archive or its history changed.
  let gone = false;
  async function look() {
    if (state.writing) return;
    const answer = await request("hello", {}, null, true);
    if (state.writing) return;
    if (answer.status === 0) {
      if (!gone) tell("The studio does not answer: vexo-tool studio has ended. Start it again to go on.", "error");
      gone = true;
      return;
    }
    if (answer.status !== 200) return;
    gone = false;
    const hello = parsed(answer);
    state.records = hello.records;
    state.history = hello.history;
    const changed = stamp !== null && hello.stamp !== stamp;
    stamp = hello.stamp;
    if (changed && loaded && program.atMenu()) refreshAll();
  }

  function storedLine() {
    return `Served by vexo-tool studio: this page works on ${state.folder}/${state.archiveName} itself. ` +
      "Every change is written there at once, with its history; nothing is kept in the browser.";
  }

  // Another archive is the studio's to open: one studio a folder.
  function noReplace(name) {
    return `This page works on ${state.folder}/${state.archiveName}; ${name} is not opened here. ` +
      "To work on another archive, start vexo-tool studio on its folder.";
  }

  // Whether this page is served: asked once, before the program starts.
  if (state.token) {
    const answer = request("hello", {});
    if (answer.status === 200) {
      const hello = parsed(answer);
      state.active = true;
      state.folder = hello.folder;
      state.archiveName = hello.archive;
      state.records = hello.records;
      state.history = hello.history;
      stamp = hello.stamp;
      document.title = `Vexo studio: ${hello.folder}`;
      for (const id of ["open", "demo", "welcome-open", "welcome-demo", "show-welcome"]) {
        const element = document.getElementById(id);
        if (element) element.hidden = true;
      }
      document.body.classList.add("served");
      // The editor's folders in memory, written by no tab but this one's
      // editor: nothing of the browser's storage to claim or fill.
      Module.vexoServed = true;
      Module.vexoClaim = () => {
        writer.held = true;
        return Promise.resolve();
      };
      // What the editor stored: its writes go to the archive first.
      const stored = Module.onVexoStored;
      Module.onVexoStored = failed => {
        if (failed) { stored(failed); return; }
        forwardPageWrites().then(() => stored(failed));
      };
      const started = Module.onVexoLoaded;
      Module.onVexoLoaded = () => {
        // The archive by its name in the folder, the copy as the studio found it.
        FS.writeFile(metaFile, JSON.stringify({ name: hello.archive, label: `${hello.folder}/${hello.archive}` }));
        mirror();
        started();
        setInterval(look, 2000);
        window.addEventListener("focus", look);
      };
    }
  }

  return { get active() { return state.active; }, call, exists, download, mirror, forwardPageWrites, storedLine,
           noReplace, state };
})();
