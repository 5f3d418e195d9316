"use strict";
// The page served by `vexo-tool studio` on the user's own folder. Its address
// is http://127.0.0.1:PORT/KEY/, and /api/hello with that key answers: the
// panels' archive work (studio.js's tool()) then goes to the server, which
// does it on the folder's real kaodata.dat and its history, as vexo-tool
// does; nothing of the archive lives in the browser's storage. Anywhere else
// (a static host, no key) the page works on its own copy, as before, and this
// file does nothing.
//
// The calls (docs/guide/browser.md): POST /api/OPERATION with the key in the
// X-Vexo-Token header, the fields as JSON (or, with files, a multipart body
// whose part "request" holds them). Reads are synchronous, as studio.js's
// panels are; a write is asynchronous, so that the page can say what it
// waits for while another program holds the archive's lock.
//
// The editor's screen works on a copy of the archive in its working folder,
// fetched at each look while it stands at its menu; what it saves or copies
// there is written into the real archive as the editor's own write.
var served = (() => {
  const found = location.pathname.match(/^\/([0-9a-f]{32})\//);
  const state = {
    active: false,     // the server answered: every archive call goes there
    token: found ? found[1] : null,
    folder: "",        // the folder served, as the server names it
    archiveName: "kaodata.dat",
    records: 0,
    history: false,    // the archive has a history file
    local: false,      // a call meant for the page's own copy (the editor's)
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

  // An answer as the page's tool() gives one: {status, out, err}.
  function failed(answer) {
    const reply = parsed(answer);
    return { status: answer.status === 400 ? 2 : 1, out: reply.report ? reportText(reply.report) : "",
             err: "vexo-tool: " + (reply.error || "failed (" + answer.status + ")") + "\n" };
  }

  function plural(count, one, many) { return `${count} ${count === 1 ? one : many}`; }
  function baseName(path) { return path.split("/").pop(); }

  // The lines vexo-tool prints for the reports the calls give as JSON.
  function reportText(report) {
    if (report.patch !== undefined) {
      const lines = report.records.map(item => {
        const pixels = plural(item.pixels, "pixel", "pixels");
        if (item.outcome === "write") return `record ${item.record}: ${report.dry_run ? "would be written" : "written"}, ${pixels} changed`;
        if (item.outcome === "already") return `record ${item.record}: already holds the patch's bytes; skipped`;
        if (item.outcome === "missing") return `record ${item.record}: past the end of the archive`;
        return `record ${item.record}: conflict: the archive holds other bytes than the patch expects` +
          (item.last_entry ? `, last written by entry ${item.last_entry}` : "") +
          (item.changed ? (report.dry_run ? "; would be written anyway" : "; written anyway") : "; left as it is");
      });
      lines.push(`${report.dry_run ? "dry run: " : ""}${baseName(report.patch)} ${report.dry_run ? "would write" : "wrote"} ` +
        `${plural(report.changed, "record", "records")} into ${state.archiveName}` +
        (report.already ? `; ${report.already} already there` : "") +
        (report.written ? "; one undo takes it back" : ""));
      return lines.join("\n") + "\n";
    }
    const lines = report.changed.map(change =>
      `record ${change.record}: ${plural(change.pixels, "pixel", "pixels")} changed (${change.source})`);
    lines.push(`${state.archiveName}: ${report.changed.length} of ${report.checked} records ` +
      (report.dry_run ? "would change (dry run, nothing written)"
                      : report.changed.length ? "changed, written" : "changed, nothing written"));
    return lines.join("\n") + "\n";
  }

  // The words studio.js gives its tool, read back: the positional arguments
  // after the command's own, and the options with their values.
  function readWords(words, from) {
    const positional = [];
    const options = {};
    const valued = new Set(["--fit", "--dither", "--background", "--crop", "--scale", "--since", "--title",
                            "--author", "--description", "--format", "--to", "--only"]);
    for (let at = from; at < words.length; ++at) {
      const word = words[at];
      if (valued.has(word)) options[word] = words[++at];
      else if (word.startsWith("--")) options[word] = true;
      else positional.push(word);
    }
    return { positional, options };
  }

  function conversion(options) {
    const fields = {};
    for (const [option, field] of [["--fit", "fit"], ["--dither", "dither"], ["--background", "background"],
                                   ["--crop", "crop"]]) {
      if (options[option] !== undefined) fields[field] = options[option];
    }
    if (options["--nearest"]) fields.dither = "none";
    return fields;
  }

  function filesOf(paths, field) {
    return paths.map(path => ({ field, name: baseName(path), bytes: FS.readFile(path) }));
  }

  // A binary answer written where the page's tool would have written it.
  function into(path, answer) {
    if (answer.status !== 200) return failed(answer);
    FS.writeFile(path, answer.bytes);
    return { status: 0, out: "", err: "" };
  }

  function json(answer, status = () => 0) {
    if (answer.status !== 200) return failed(answer);
    const reply = parsed(answer);
    return { status: status(reply), out: answer.text, err: "" };
  }

  function report(answer) {
    if (answer.status !== 200) return failed(answer);
    return { status: 0, out: reportText(parsed(answer)), err: "" };
  }

  function said(answer) {
    if (answer.status !== 200) return failed(answer);
    state.history = true;
    return { status: 0, out: parsed(answer).out || "", err: "" };
  }

  // While a write waits, the page says for what (the server's lock-wait
  // report), asked a few times a second once it has taken a moment.
  async function writing(operation, fields, files, shape) {
    let done = false;
    const watch = async () => {
      while (!done) {
        await new Promise(resolve => setTimeout(resolve, 250));
        if (done) break;
        const status = parsed(await request("status", {}, null, true));
        if (!done && status.waiting) {
          say("Waiting: " + status.waiting);
          tell("Waiting: " + status.waiting + ". The write goes on once it lets go.", "warning");
          Module.vexoWaitSeen = status.waiting;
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
    if (hello.status === 200) stamp = parsed(hello).stamp;
    state.writing = false;
    const result = shape(answer);
    if (answer.status === 200) state.history = true;
    return result;
  }

  // studio.js's tool(words, writes) for the served page; null for what the
  // page's own program answers (its help, the editor's own copy).
  function tool(words, writes) {
    if (!state.active || state.local || words.includes("--help")) return null;
    if (writes && !atMenu()) {
      return { refused: `The editor is in ${place()}: nothing is written while it is inside a command or a ` +
                        "prompt. Finish it (back at the menu), then try again." };
    }
    const [command] = words;
    if (command === "history") {
      const result = json(request("history", {}));
      if (result.status === 0) state.history = JSON.parse(result.out).entries.length > 0 || state.history;
      return result;
    }
    if (command === "diff") return json(request("changed", {}), reply => (reply.differ.length ? 1 : 0));
    if (command === "sheet") return into(words[2], request("sheet", {}, null, false, true));
    if (command === "export") {
      const { positional, options } = readWords(words, 2);
      return into(positional[1], request("export", { record: positional[0], scale: Number(options["--scale"] || 1) },
                                         null, false, true));
    }
    if (command === "import" || command === "sheet-import") {
      const { positional, options } = readWords(words, 2);
      const dryRun = !!options["--dry-run"];
      let fields, files;
      if (command === "sheet-import") {
        fields = { nearest: !!options["--nearest"], dry_run: dryRun };
        files = filesOf(positional, "sheet");
      } else {
        const one = positional.length === 2 && /^(all|[0-9][0-9,-]*)$/.test(positional[0]);
        fields = { ...conversion(options), dry_run: dryRun };
        if (one) fields.record = positional[0];
        files = filesOf(one ? positional.slice(1) : positional, "picture");
      }
      if (!writes) return report(request(command, fields, files));
      return writing(command, fields, files, report);
    }
    if (command === "undo") return writing("undo", {}, null, said);
    if (command === "redo") return writing("redo", {}, null, said);
    if (command === "restore") {
      const { positional, options } = readWords(words, 2);
      return writing("restore", { record: positional[0], original: !!options["--original"] }, null, said);
    }
    if (command === "patch" && words[1] === "create") {
      const { positional, options } = readWords(words, 2);
      const out = positional[positional.length - 1];
      const fields = { format: options["--format"] || "vxp", name: baseName(out) };
      if (options["--since"] !== undefined) fields.since = Number(options["--since"]);
      for (const field of ["title", "author", "description"]) {
        if (options["--" + field] !== undefined) fields[field] = options["--" + field];
      }
      const result = into(out, request("patch-create", fields, null, false, true));
      if (result.status === 0) result.out = `wrote ${baseName(out)}\n`;
      return result;
    }
    if (command === "patch" && words[1] === "apply") {
      const { positional, options } = readWords(words, 2);
      const fields = { dry_run: !!options["--dry-run"], skip_conflicts: !!options["--skip-conflicts"],
                       force: !!options["--force"] };
      const files = filesOf([positional[1]], "patch");
      if (!writes) return report(request("patch-apply", fields, files));
      return writing("patch-apply", fields, files, report);
    }
    return null;
  }

  // Whether the served folder has the archive or its history; null for any
  // other file (the page's own).
  function exists(path) {
    if (!state.active) return null;
    if (path === archive) return state.records > 0;
    if (path === history) return state.history;
    return null;
  }

  // The archive or its history downloaded from the folder.
  function download(path, name) {
    if (!state.active || (path !== archive && path !== history)) return false;
    const answer = request(path === archive ? "archive" : "history-file", {}, null, false, true);
    if (answer.status !== 200) tell(failed(answer).err.replace(/^vexo-tool: /, ""), "error");
    else downloadBytes(answer.bytes, name);
    return true;
  }

  // The editor's copy of the archive, fetched anew while it stands at its
  // menu (it reads the archive afresh at its next command). Its own history
  // there is removed once its entries are written into the folder's, so
  // that one there means a write of the editor not yet sent: then the copy
  // waits. A copy that did not change is not written again, and what is
  // written is no change of the editor's for the page to store.
  function mirror() {
    if (!state.active || !atMenu()) return;
    try { FS.stat(history); return; } catch (e) { /* nothing unsent */ }
    const answer = request("archive", {}, null, false, true);
    if (answer.status !== 200) return;
    state.records = answer.bytes.length / 1920;
    let current = null;
    try { current = FS.readFile(archive); } catch (e) { /* none yet */ }
    const same = current && current.length === answer.bytes.length &&
      current.every((byte, at) => byte === answer.bytes[at]);
    if (same) return;
    FS.writeFile(archive, answer.bytes);
    if (Module.vexoFolderStamp) Module.vexoStoredStamp = Module.vexoFolderStamp(folder);
  }

  // What the editor saved or copied in its copy, written into the archive
  // (its entries read from its own history there, by the page's program).
  async function forwardEditorWrites() {
    try { FS.stat(history); } catch (e) { return; }
    let entries = [];
    state.local = true;
    try {
      const result = globalThis.tool(["history", archive, "--json"]);
      if (result && result.status === 0) entries = JSON.parse(result.out).entries;
    } finally {
      state.local = false;
    }
    for (const entry of entries) {
      if (entry.record === undefined || (entry.source !== "editor save" && entry.source !== "copy")) continue;
      const bytes = FS.readFile(archive).slice((entry.record - 1) * 1920, entry.record * 1920);
      const result = await writing("write-record", { record: String(entry.record), source: entry.source },
                                   [{ field: "record", name: "record.dat", bytes }], said);
      if (result.status !== 0) tell(result.err.replace(/^vexo-tool: /, ""), "error");
    }
    try { FS.unlink(history); } catch (e) { /* gone */ }
  }

  // Another program's write (the editor's save, vexo-tool's) shows at the
  // page's next look: every few seconds, and whenever the page gets the
  // focus, it asks whether the archive or its history changed.
  let gone = false;
  async function look() {
    if (state.writing) return;
    const answer = await request("hello", {}, null, true);
    if (state.writing) return;
    if (answer.status !== 200) {
      if (!gone) tell("The studio does not answer: vexo-tool studio has ended. Start it again to go on.", "error");
      gone = true;
      return;
    }
    gone = false;
    const hello = parsed(answer);
    state.records = hello.records;
    state.history = hello.history;
    const changed = stamp !== null && hello.stamp !== stamp;
    stamp = hello.stamp;
    if (changed && loaded && atMenu()) refreshAll();
  }

  function storedLine() {
    return `Served by vexo-tool studio: this page works on ${state.folder}/${state.archiveName} itself. ` +
      "Every change is written there at once, with its history; nothing is kept in the browser.";
  }

  // Whether this page is served: asked once, before studio.js's panels start.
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
      // What the editor stored: its writes go to the archive first.
      const stored = Module.onVexoStored;
      Module.onVexoStored = failed => {
        if (failed) { stored(failed); return; }
        forwardEditorWrites().then(() => stored(failed));
      };
      const started = Module.onVexoLoaded;
      Module.onVexoLoaded = () => {
        mirror();
        started();
        setInterval(look, 2000);
        window.addEventListener("focus", look);
      };
    }
  }

  return { get active() { return state.active; }, tool, exists, download, mirror, storedLine, state };
})();
