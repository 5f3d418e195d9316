"use strict";
// The page around the editor's screen. Every file format, conversion and
// history rule is the program's (the operations of vexo-tool's commands and
// the studio's facts, see platforms/browser/studio.cpp, all called from "the
// program" below); this file only moves bytes between the browser and the
// program's folders, and shows the answers.
//
// Folders: /work is the editor's working folder (the archive, its history,
// sip.dat, bin.dat), /studio the page's own (the archive as it was opened and
// what was stored when); both live in the browser's storage (IndexedDB),
// written by one tab of the page at a time ("storage" below). /tmp holds
// what passes through (files given, files to download), each under the name
// the user gave it.
const folder = "/work";
const archive = folder + "/kaodata.dat";
const history = archive + ".history";
const studioFolder = "/studio";
const openedCopy = studioFolder + "/opened.dat";
const metaFile = studioFolder + "/studio.json";
const pictureFolder = "/tmp/in", batchFolder = "/tmp/batch", sheetFolder = "/tmp/sheet",
      patchFolder = "/tmp/patch", outFolder = "/tmp/out";
const $ = id => document.getElementById(id);
const canvas = $("screen");

let facts = null;       // the sheet's geometry, the colour names and the commands, from the program
let meta = {};          // {name, label, openedAt, stored: {what, at}}
let loaded = false;     // the folders are read from storage and the program answers
let selected = 1;       // the record the panels work on
let pictureName = null; // the picture given to the import panel, in pictureFolder
let pictureFile = null; // the last picture sent to the preview, as given (for the face's box)
let batchWrite = null;  // the batch or sheet import last checked, to write as it was checked
let lastEntry = 0;      // the newest history entry seen, to tell what the editor stored

// ---------------------------------------------------------------- the screen

// The largest whole scale of the 640 x 480 screen that fits beside the legend.
function fitCanvas() {
  const scale = Math.max(1, Math.min(2, Math.floor((window.innerWidth - 320) / 640)));
  canvas.style.width = 640 * scale + "px";
  canvas.style.height = 480 * scale + "px";
}
window.addEventListener("resize", fitCanvas);
fitCanvas();

// Keys as the desktop window gives them: a character's Latin-1 code, or 0
// with the PC scan code (as code + 256 * scan).
const named = {
  Enter: 13, Tab: 9, Backspace: 8, Escape: 27,
  ArrowUp: 72 << 8, ArrowDown: 80 << 8, ArrowLeft: 75 << 8, ArrowRight: 77 << 8,
  Home: 71 << 8, End: 79 << 8, PageUp: 73 << 8, PageDown: 81 << 8,
  Insert: 82 << 8, Delete: 83 << 8, Clear: 76 << 8, F11: 133 << 8, F12: 134 << 8,
};
for (let n = 1; n <= 10; ++n) named["F" + n] = (58 + n) << 8;
const control = { "[": 27, "\\": 28, "]": 29 };
// The key no screen of the editor uses: it takes the focus out of the screen
// (to the legend, after which Tab goes on through the page; with Shift, back
// to the bar above). Every other key goes to the editor, Tab and Escape too.
const leaveKey = "F6";
delete named[leaveKey];

function keyCode(event) {
  if (event.key === "Tab" && event.shiftKey) return 15 << 8;
  if (event.key in named) return named[event.key];
  if (event.ctrlKey && !event.altKey && !event.metaKey) {
    const k = event.key.toLowerCase();
    if (k.length === 1 && k >= "a" && k <= "z") return k.charCodeAt(0) - 96;
    if (k in control) return control[k];
    return null;
  }
  if (event.key.length === 1 && event.key.charCodeAt(0) <= 255) return event.key.charCodeAt(0);
  return null;
}

function pushKey(code) {
  Module.vexoKeyTime = performance.now();
  Module.vexoKeys.push(code);
  const waiter = Module.vexoKeyWaiter;
  Module.vexoKeyWaiter = null;
  if (waiter) waiter();
}

var Module = {
  canvas: canvas,
  vexoKeys: [],
  vexoKeyWaiter: null,
  print: text => console.log(text),
  printErr: text => console.error(text),
  onVexoStored: failed => setTimeout(() => editorStored(failed), 0),
  onVexoTitle: () => setTimeout(showLegend, 0),
  // Each frame shown: the legend follows where the editor is (looked at
  // once the program waits again).
  onVexoFrame: () => {
    if (Module.vexoLegendDue) return;
    Module.vexoLegendDue = true;
    setTimeout(() => {
      Module.vexoLegendDue = false;
      if (loaded && $("legend").dataset.place !== program.place()) showLegend();
    }, 0);
  },
  onVexoLoaded: () => startStudio(),
  // The editor waits for a key: the panels' first filling (the sheet, the
  // history), left until now so that the title animation and the menu come
  // first.
  onVexoWaiting: () => {
    if (!Module.vexoFillDue) return;
    Module.vexoFillDue = false;
    setTimeout(() => {
      showFeatures();
      select(selected, false);
      refreshAll();
      Module.vexoStudioReady = true;
      preview.start();
    }, 0);
  },
  onVexoEnded: () => {
    say("The editor has ended");
    $("restart").hidden = false;
    showLegend();
  },
  onRuntimeInitialized: () => {
    Module.vexoRuntimeTime = performance.now();
    say("Ready");
    // The first visit opens at the top, the screen taking the keys.
    canvas.focus({ preventScroll: true });
  },
  // Storage, claimed and written by one tab at a time (below).
  vexoClaim: () => claimArchive(),
  vexoStore: () => storeFolders(),
};

canvas.addEventListener("keydown", event => {
  if (event.key === leaveKey && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    if (event.shiftKey) {
      const before = focusable().filter(element =>
        element.compareDocumentPosition(canvas) & Node.DOCUMENT_POSITION_FOLLOWING);
      if (before.length) before[before.length - 1].focus();
    } else {
      $("legend").focus();
    }
    return;
  }
  const code = keyCode(event);
  if (code === null) return;
  event.preventDefault();
  pushKey(code);
});
canvas.addEventListener("mousedown", () => canvas.focus());

// The controls Tab goes through, in reading order.
function focusable() {
  return [...document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")].filter(element =>
    element.tabIndex >= 0 && !element.disabled && !element.closest("[hidden], [inert]") &&
    element.getClientRects().length > 0);
}

// ------------------------------------------------------------ the program
//
// Every call into the C++ side is here: the operations of vexo-tool's
// commands on the page's files, each by its name with a JSON request of its
// options (studio_api/studio_api.hpp: the answer is the report's JSON, the
// same as the command's --json, with its text), and the studio's own facts.
// The rest of the page reads fields of these answers, never the wording of a
// message; a message is only shown, with the page's folders turned back into
// the names the user knows (shownNames).

// Served by vexo-tool studio on the user's folder (web/served.js), the
// program's calls on the archive are the studio's instead.
function isServed() { return typeof served !== "undefined" && served.active; }

const program = (() => {
  const studio = () => Module.vexoStudio;

  function withStrings(strings, call) {
    const pointers = strings.map(text => allocateUTF8(text));
    try {
      return call(...pointers);
    } finally {
      pointers.forEach(pointer => Module._free(pointer));
    }
  }

  function parsed(pointer) { return JSON.parse(UTF8ToString(pointer)); }

  // The operation `name` with `request`, its file names found (and made) in
  // `where`: {ok, report, text, message, warnings}, the message the text's
  // last line or the failure's; a refused write (the editor inside a
  // command) is {ok: false, refused: true, message}.
  function call(name, request = {}, where = "") {
    // Served: the studio's answer on the folder's archive (a write's, once its lock is had).
    const sent = isServed() && served.call(name, request, where);
    if (sent) return sent;
    // A flush of the browser's storage would wait, which a call from the
    // page cannot: while the operation runs, files flush at once and the
    // page stores the folder itself afterwards (store).
    const sync = IDBFS.syncfs;
    IDBFS.syncfs = undefined;
    let answer;
    try {
      answer = withStrings([name, JSON.stringify(request), where], (operation, json, folder) =>
        parsed(Module._vexo_studio_call(studio(), operation, json, folder)));
    } finally {
      IDBFS.syncfs = sync;
    }
    if (answer.refused) return { ok: false, refused: true, message: answer.refused };
    const text = shownNames(answer.text || "");
    return {
      ok: !answer.error,
      report: answer.report || null,
      text,
      message: answer.error ? shownNames(answer.error) : text.trim().split("\n").pop() || "",
      warnings: (answer.warnings || []).map(shownNames),
    };
  }

  return {
    facts: () => parsed(Module._vexo_studio_facts(studio())),
    place: () => UTF8ToString(Module._vexo_studio_place(studio())),
    atMenu: () => ["menu", "ended"].includes(UTF8ToString(Module._vexo_studio_place(studio()))),
    setArchiveName: name => withStrings([name], pointer => Module._vexo_studio_set_archive_name(studio(), pointer)),
    checkArchive: (path, name) => withStrings([path, name], (file, shown) =>
      parsed(Module._vexo_studio_check_archive(studio(), file, shown))),
    // "picture", "archive", "patch" or "other", told by the file's bytes.
    fileKind: path => withStrings([path], file => parsed(Module._vexo_studio_file_kind(studio(), file))).kind,
    // A new demo archive `name` in /tmp.
    writeDemo: name => call("demo", { out: name }, "/tmp").ok,
    // What the next undo and redo take back ({first, last, source} or null).
    archiveState: () => {
      if (!exists(archive)) return { undo: null, redo: null };
      const result = call("state");
      return result.ok ? result.report : { undo: null, redo: null, error: result.message };
    },
    historyEntries: () => {
      if (!exists(history)) return [];
      const result = call("history");
      return result.ok ? result.report.entries.filter(entry => entry.record !== undefined) : [];
    },
    // Records that differ from the archive as it was opened: [{record, pixels}].
    differing: () => {
      const result = call("diff");
      return result.ok ? result.report.differ : [];
    },
    sheet: name => call("sheet", { out: name }, outFolder),
    exportPortrait: (record, name, scale) => call("export", { records: record, out: name, scale }, outFolder),
    importPicture: (record, name, conversion) =>
      call("import", { records: record, picture: name, ...conversion }, pictureFolder),
    importBatch: (names, conversion, dryRun) =>
      call("import", { pictures: names, ...conversion, face: undefined, dry_run: dryRun }, batchFolder),
    sheetImport: (name, nearest, dryRun) =>
      call("sheet-import", { sheet: name, nearest, dry_run: dryRun }, sheetFolder),
    undo: () => call("undo"),
    redo: () => call("redo"),
    restore: record => call("restore", { records: record, original: true }),
    // since: "opened" (the changes since the archive was opened) or an entry
    // number; texts: {title, author, description}, each only when given.
    patchCreate: (name, since, texts, format) => call("patch create", {
      out: name, ...(since === "opened" ? {} : { since: Number(since) }), ...texts, format, force: true,
    }, outFolder),
    // mode: "" (conflicts refuse it), "skip" or "force".
    patchApply: (name, mode, dryRun) => call("patch apply", {
      patch: name, dry_run: dryRun, skip_conflicts: mode === "skip", force: mode === "force",
    }, patchFolder),
    // Whether this build has the operation (the facts' list).
    has: name => facts.operations.some(operation => operation.name === name),
  };
})();

// The page's own paths in a text from the program, as the user knows them:
// the archive and its history by the archive's name, a file given or made by
// its own name.
function shownNames(text) {
  return text.split(history).join(archiveName() + ".history")
    .split(archive).join(archiveName())
    .split(openedCopy).join("the archive as opened")
    .replace(/\/tmp\/(in|batch|sheet|patch|out)\//g, "").replace(/\/work\//g, "");
}

function exists(path) {
  if (isServed() && served.exists(path) !== null) return served.exists(path);
  try { FS.stat(path); return true; } catch (e) { return false; }
}

// The files given, each under its own name, into `where` (emptied first).
async function filesInto(where, files) {
  try {
    for (const name of FS.readdir(where)) if (name !== "." && name !== "..") FS.unlink(where + "/" + name);
  } catch (e) { FS.mkdir(where); }
  const names = [];
  for (const file of files) {
    // A name of its own (no folder part, no control character), as the
    // program takes a file's name.
    const name = file.name.replace(/[/\\\x00-\x1f\x7f]/g, "_").replace(/^(\.|\.\.|-)$/, "_$1") || "file";
    FS.writeFile(where + "/" + name, new Uint8Array(await file.arrayBuffer()));
    names.push(name);
  }
  return names;
}

// ----------------------------------------------------------------- messages

// The status line: what was just done. It clears an error or warning of an
// earlier action (a storage failure stays on its own line until mended).
function say(text) {
  $("status").textContent = text;
  tell("");
}

function tell(text, kind = "info") {
  const box = $("message");
  box.textContent = text;
  box.className = kind;
  box.hidden = !text;
}

function readMeta() {
  try { meta = JSON.parse(new TextDecoder().decode(FS.readFile(metaFile))); } catch (e) { meta = {}; }
}

function writeMeta() { FS.writeFile(metaFile, JSON.stringify(meta)); }

// ------------------------------------------------------------------ storage
//
// One tab of the page at a time holds the archive (a Web Lock): it alone
// reads the folders from the browser's storage and writes them back. A tab
// opened while another holds it waits, says so and offers to take over; the
// holder, asked over a BroadcastChannel, stores what it has and lets go, and
// the new holder reads the folders afresh, so nothing either wrote is lost.
// Each store is counted in a small database of the page's own: a store
// finds the count it left (another writer, in a browser without Web Locks,
// or the storage cleared, would have changed it) before it writes.

const lockName = "vexo-archive";
const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel("vexo-archive") : null;
const writer = {
  held: false,       // this tab holds the archive
  release: null,     // lets go of the lock
  count: 0,          // stores of the folders as this tab last read or wrote them
  marks: null,       // the page's database of that count
  cleared: false,    // the browser's storage was cleared while the page was open
  lost: false,       // another tab took the archive over
};
let storing = Promise.resolve(null);

function openMarks() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open("vexo-page", 1);
    request.onupgradeneeded = () => request.result.createObjectStore("marks");
    request.onsuccess = () => {
      const db = request.result;
      db.onclose = () => storageCleared();
      resolve(db);
    };
    request.onerror = () => reject(request.error);
  });
}

function markCount(db, count) {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction("marks", count === undefined ? "readonly" : "readwrite");
    const marks = transaction.objectStore("marks");
    const request = count === undefined ? marks.get("stores") : marks.put(count, "stores");
    transaction.oncomplete = () => resolve(request.result);
    transaction.onerror = () => reject(transaction.error);
  });
}

async function readMarks() {
  try {
    writer.marks = await openMarks();
    writer.count = (await markCount(writer.marks)) || 0;
  } catch (error) {
    writer.marks = null;
    console.error("vexo: the page's store count cannot be read", error);
  }
}

function setInert(inert) {
  for (const id of ["bar", "welcome", "studio"]) $(id).inert = inert;
}

function showHeld(text, button) {
  $("held-text").textContent = text;
  for (const id of ["take-over", "take-over-anyway", "take-back"]) $(id).hidden = id !== button;
  $("held").hidden = false;
  setInert(true);
}

function hideHeld() {
  $("held").hidden = true;
  setInert(false);
}

// Resolves once this tab holds the archive (at once where the browser has
// no Web Locks: the store count alone keeps two writers apart there).
function claimArchive() {
  return new Promise(resolve => {
    if (!navigator.locks) {
      writer.held = true;
      readMarks().then(resolve);
      return;
    }
    const waiting = new AbortController();
    let granted = false;
    const take = () => {
      granted = true;
      writer.held = true;
      hideHeld();
      return readMarks().then(() => {
        resolve();
        return new Promise(release => { writer.release = release; });
      });
    };
    // A request's promise fails once its lock is taken away by force (by a
    // tab that took over without an answer), or when it is withdrawn.
    const ask = options => {
      let mine = false;
      navigator.locks.request(lockName, options, () => { mine = true; return take(); }).catch(error => {
        if (mine) archiveLost();
        else if (error.name !== "AbortError") console.error("vexo: the archive's lock", error);
      });
    };
    ask({ signal: waiting.signal });
    const askHolder = () => { if (channel) channel.postMessage({ type: "yield" }); };
    claimArchive.takeOver = () => {
      askHolder();
      showHeld("Asking the other tab to store what it has and let go…", "");
      // A holder that does not answer (frozen, or busy for long) is overruled.
      setTimeout(() => {
        if (!granted) showHeld("The other tab does not answer. Taking over anyway loses what it has not stored.",
                               "take-over-anyway");
      }, 5000);
    };
    claimArchive.takeOverAnyway = () => {
      waiting.abort();
      ask({ steal: true });
    };
    if (sessionStorage.getItem("vexo-take-back")) {
      sessionStorage.removeItem("vexo-take-back");
      claimArchive.takeOver();
    }
    setTimeout(() => {
      if (granted) return;
      showHeld("This page is open in another tab, which holds the archive: one tab at a time writes it. " +
               "Take over here, or close the other tab.", "take-over");
      if (channel) channel.postMessage({ type: "who" });
    }, 300);
  });
}
$("take-over").addEventListener("click", () => claimArchive.takeOver());
$("take-over-anyway").addEventListener("click", () => claimArchive.takeOverAnyway());
$("take-back").addEventListener("click", () => {
  sessionStorage.setItem("vexo-take-back", "1");
  location.reload();
});

if (channel) {
  channel.onmessage = event => {
    const message = event.data || {};
    if (message.type === "yield" && writer.held) yieldArchive();
    if (message.type === "who" && writer.held) {
      channel.postMessage({ type: "holder", place: loaded ? program.place() : "menu",
                            unsaved: window.onbeforeunload !== null });
    }
    if (message.type === "holder" && !writer.held && !$("take-over").hidden) {
      const where = message.place === "menu" || message.place === "ended" ? "at its menu"
        : `in ${message.place[0].toUpperCase()}${message.place.slice(1)}`;
      $("held-text").textContent = `This page is open in another tab, which holds the archive (its editor is ${where}` +
        `${message.unsaved ? ", with an edit not saved: taking over loses it" : ""}). One tab at a time writes it. ` +
        "Take over here, or close the other tab.";
    }
    // Seen only where there are no Web Locks: another tab wrote.
    if (message.type === "stored" && writer.held && !navigator.locks) {
      storageFailed("another tab of this page stored the archive since this one read it; reload to see it");
    }
  };
}

// Asked by another tab: what this tab has is stored, then the lock goes.
async function yieldArchive() {
  setInert(true);
  await storing;
  if (Module.vexoFolderStamp && Module.vexoFolderStamp(folder) !== Module.vexoStoredStamp) await storeFolders();
  writer.held = false;
  if (writer.release) writer.release();
  writer.release = null;
  archiveLost();
}

function archiveLost() {
  writer.held = false;
  writer.lost = true;
  showHeld(`Another tab of this page took over the archive at ${new Date().toLocaleTimeString()}; ` +
           "this tab no longer writes it.", "take-back");
}

// The IndexedDB databases' connections closed by the browser: the site's
// storage was cleared while the page was open.
function storageCleared() {
  if (writer.cleared) return;
  writer.cleared = true;
  storageFailed("the browser's storage of this page was cleared while it was open");
}

function watchConnections() {
  for (const db of Object.values(IDBFS.dbs)) db.onclose = () => storageCleared();
}

// Connections made afresh at the next store (after a failure, or a clearing).
function dropConnections() {
  for (const name of Object.keys(IDBFS.dbs)) {
    try { IDBFS.dbs[name].close(); } catch (e) { /* closed */ }
    delete IDBFS.dbs[name];
  }
}

function syncFolders() {
  return new Promise(resolve => FS.syncfs(false, error => resolve(error ? String(error) : null)));
}

// Writes both folders to the browser's storage, one store at a time: null,
// or why nothing was stored.
function storeFolders() {
  const next = storing.then(async () => {
    if (!writer.held) return "another tab of this page holds the archive now";
    if (writer.cleared) return "the browser's storage of this page was cleared while it was open";
    if (writer.marks) {
      let count;
      try { count = (await markCount(writer.marks)) || 0; } catch (error) { return String(error); }
      if (count !== writer.count) {
        return "another tab of this page stored the archive since this one read it; reload to see it";
      }
    }
    const error = await syncFolders();
    if (error) {
      dropConnections();
      return error;
    }
    watchConnections();
    writer.count += 1;
    if (writer.marks) {
      try { await markCount(writer.marks, writer.count); } catch (e) { return String(e); }
    }
    if (channel) channel.postMessage({ type: "stored" });
    if (Module.vexoFolderStamp) Module.vexoStoredStamp = Module.vexoFolderStamp(folder);
    return null;
  });
  storing = next.catch(() => null);
  return next;
}

// The clearing mended: the folders stored anew, as this tab has them.
async function storeAgain() {
  dropConnections();
  if (writer.marks) { try { writer.marks.close(); } catch (e) { /* closed */ } }
  writer.marks = null;
  writer.count = 0;
  writer.cleared = false;
  await readMarks();
  await store("everything, stored again");
}
$("store-again").addEventListener("click", () => storeAgain());
$("stored-download").addEventListener("click", () => downloadArchiveAndHistory());

function showStored() {
  const line = $("stored");
  line.className = "";
  $("storage-actions").hidden = true;
  if (isServed()) { line.textContent = served.storedLine(); return; }
  if (!meta.stored) {
    line.textContent = "Nothing stored in this browser yet.";
    return;
  }
  const at = new Date(meta.stored.at);
  line.textContent = `Stored in this browser at ${at.toLocaleTimeString()} (${at.toLocaleDateString()}): ` +
    meta.stored.what + ". Nothing is sent anywhere.";
}

// Said on its own line until a store succeeds, with the archive offered.
function storageFailed(error) {
  const line = $("stored");
  line.textContent = writer.cleared
    ? "NOT stored: the browser's storage of this page was cleared while it was open. The archive and its history " +
      "are now only in this tab: download them, or store them here again."
    : "NOT stored: " + error + (writer.held ? " (full, or a private window?)" : "") +
      ". Download the archive to keep your work.";
  line.className = "failed";
  $("storage-actions").hidden = false;
  $("store-again").hidden = !writer.cleared;
  tell(line.textContent, "error");
}

// Both folders stored, said on the stored line; false (and said) when not.
async function store(what) {
  if (isServed()) await served.forwardPageWrites();  // what the page wrote into its copy (a painting)
  const before = meta.stored;
  meta.stored = { what, at: new Date().toISOString() };
  writeMeta();
  const failed = await storeFolders();
  if (failed) {
    meta.stored = before;
    writeMeta();
    storageFailed(failed);
    return false;
  }
  showStored();
  return true;
}

// The editor stored its folder (a View's working files, or a record it wrote).
function editorStored(failed) {
  if (failed) {
    storageFailed(failed);
    return;
  }
  const entries = program.historyEntries();
  const newest = entries.length ? entries[entries.length - 1] : null;
  let what = "the editor's working files";
  if (newest && newest.entry > lastEntry) what = `record ${newest.record} (${newest.source})`;
  meta.stored = { what, at: new Date().toISOString() };
  writeMeta();
  // The page's folder follows now; its line shows at once.
  showStored();
  storeFolders().then(error => { if (error) storageFailed(error); });
  refreshAll();
}

// --------------------------------------------------------------- the legend

const legends = {
  menu: ["At the menu", [["1", "View a record"], ["2", "Edit the portrait of the last View"],
                         ["3", "Copy a record over another"], ["4", "Quit"]],
         "The panels below can write into the archive now."],
  view: ["View", [["0-9", "type the record number, 1 to 307"], ["Enter", "show it"],
                  ["any key", "back to the menu, once it is shown"]],
         "Panels that write wait for the menu."],
  edit: ["Edit", [["y", "load the portrait of the last View (any other key: no)"],
                  ["i k j l", "move up, down, left, right"],
                  ["1 … 8", "paint: white, black, red, blue, green, cyan, yellow, magenta"],
                  ["Tab", "end editing"], ["y / Enter", "save; then type the record number"]],
         "Panels that write wait for the menu."],
  copy: ["Copy", [["0-9", "type the source record number"], ["Enter", "then the target, Enter"]],
         "Panels that write wait for the menu."],
  ended: ["The editor has ended", [], "Start again to run it anew; the panels still work."],
};

function showLegend() {
  if (!loaded) return;
  const where = program.place();
  const [title, keys, note] = legends[where] || legends.menu;
  const legend = $("legend");
  legend.replaceChildren();
  const heading = document.createElement("h2");
  heading.textContent = "Keys: " + title;
  legend.append(heading);
  const list = document.createElement("dl");
  for (const [key, action] of [...keys, [leaveKey, "leave the screen: Tab then goes on through the page"]]) {
    const term = document.createElement("dt");
    term.textContent = key;
    const detail = document.createElement("dd");
    detail.textContent = action;
    list.append(term, detail);
  }
  legend.append(list);
  const line = document.createElement("p");
  line.textContent = note + " The screen takes every other key while it has the focus (click it, or Tab to it).";
  legend.append(line);
  legend.dataset.place = where;
  showTitle();
}

// The title names the archive as the user knows it.
function showTitle() {
  const name = !exists(archive) ? "no archive" : meta.label || meta.name || "kaodata.dat";
  if (showTitle.shown === name) return;
  showTitle.shown = name;
  program.setArchiveName(name);
}

// ---------------------------------------------------------------- downloads

function downloadBytes(bytes, name, type = "application/octet-stream") {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function download(path, name) {
  if (isServed() && served.download(path, name)) return true;
  let bytes;
  try { bytes = FS.readFile(path); } catch (e) { say("No " + name + " yet"); return false; }
  downloadBytes(bytes, name);
  return true;
}

function archiveName() { return meta.name || "kaodata.dat"; }

function downloadArchiveAndHistory() {
  download(archive, archiveName());
  if (exists(history)) download(history, archiveName() + ".history");
}

// A file the tool wrote into outFolder, then downloaded.
function downloadMade(result, name, type) {
  if (!result.ok) {
    tell(result.message, "error");
    return;
  }
  downloadBytes(FS.readFile(outFolder + "/" + name), name, type);
  say(result.message);
}

// ------------------------------------------------------------ opening safely

function changedRecords() {
  if (!exists(archive) || !exists(openedCopy)) return [];
  return program.differing();
}

let asked = null;
// The question of the dialog; resolves true for its "yes" button (named
// `yes`), false for Cancel. Download it first is there while an archive is.
function ask(text, yes = "Replace it") {
  $("ask-text").textContent = text;
  $("ask").hidden = false;
  $("ask-replace").textContent = yes;
  $("ask-download").textContent = "Download it first";
  $("ask-download").hidden = !exists(archive);
  $("ask-replace").focus();
  return new Promise(resolve => { asked = resolve; });
}
function answerAsk(choice) {
  $("ask").hidden = true;
  const resolve = asked;
  asked = null;
  if (resolve) resolve(choice);
}
$("ask-download").addEventListener("click", () => {
  downloadArchiveAndHistory();
  $("ask-download").textContent = "Downloaded";
  $("ask-replace").focus();
});
$("ask-replace").addEventListener("click", () => answerAsk(true));
$("ask-cancel").addEventListener("click", () => answerAsk(false));
$("ask").addEventListener("keydown", event => { if (event.key === "Escape") answerAsk(false); });

// The archive in the browser replaced by `bytes`, after the checks and, when
// it has changes or a history (or the file was only dropped on the page),
// the user's answer.
async function replaceArchive(bytes, name, label, done, offered = false) {
  if (!loaded) return;
  if (isServed()) { tell(served.noReplace(name), "error"); return; }
  const incoming = "/tmp/incoming.dat";
  FS.writeFile(incoming, bytes);
  const check = program.checkArchive(incoming, name);
  FS.unlink(incoming);
  if (check.error) {
    tell(check.error, "error");
    $("status").textContent = "Not opened";
    return;
  }
  if (!program.atMenu()) {
    tell(`The editor is in ${program.place()}: finish it (back at the menu), then open the archive again.`, "error");
    return;
  }
  const parts = [];
  if (exists(archive)) {
    const changed = changedRecords().length;
    const entries = program.historyEntries().length;
    if (changed) parts.push(`${changed} record${changed === 1 ? "" : "s"} changed since it was opened`);
    if (entries) parts.push(`a history of ${entries} change${entries === 1 ? "" : "s"}`);
  }
  if (parts.length || offered) {
    const now = exists(archive) ? ` in place of the archive in this browser (${meta.label || archiveName()}` +
      (parts.length ? `, which has ${parts.join(" and ")}; they are removed from this browser` : "") + ")" : "";
    const question = offered
      ? `${name} is a portrait archive of ${check.records} records. Open it as the archive${now}?`
      : `The archive in this browser (${meta.label || archiveName()}) has ${parts.join(" and ")}. ` +
        `Replacing it with ${label} removes ${parts.length === 2 ? "both" : "it"} from this browser.`;
    if (!await ask(question, offered ? "Open it" : "Replace it")) {
      say("Nothing replaced");
      canvas.focus();
      return;
    }
  }
  // The new archive appears whole under its name: written beside it, then
  // renamed over it; only then does the old history go.
  const temporary = folder + "/.kaodata.dat.new";
  FS.writeFile(temporary, bytes);
  FS.rename(temporary, archive);
  try { FS.unlink(history); } catch (e) { /* there was none */ }
  FS.writeFile(openedCopy, bytes);
  meta.name = name;
  meta.label = label === "the demo archive" ? "demo kaodata.dat" : name;
  meta.openedAt = new Date().toISOString();
  lastEntry = 0;
  const stored = await store(`${label}, opened`);
  $("status").textContent = done;
  if (check.warning) tell(check.warning, "warning");
  else if (stored) tell("");
  $("welcome").hidden = true;
  showTitle();
  refreshAll();
  canvas.focus();
}

function openFile() { $("open-file").click(); }
$("open").addEventListener("click", openFile);
$("welcome-open").addEventListener("click", openFile);
$("open-file").addEventListener("change", async event => {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file) return;
  await replaceArchive(new Uint8Array(await file.arrayBuffer()), file.name, file.name, "Opened " + file.name);
});

async function openDemo() {
  if (!loaded) return;
  const made = "/tmp/demo-kaodata.dat";
  try { FS.unlink(made); } catch (e) { /* none yet */ }
  if (!program.writeDemo("demo-kaodata.dat")) {
    $("status").textContent = "The demo archive could not be made";
    return;
  }
  const bytes = FS.readFile(made);
  FS.unlink(made);
  await replaceArchive(bytes, "kaodata.dat", "the demo archive", "Demo archive");
}
$("demo").addEventListener("click", openDemo);
$("welcome-demo").addEventListener("click", openDemo);

$("download").addEventListener("click", () => { download(archive, archiveName()); canvas.focus(); });
$("download-history").addEventListener("click", () => { download(history, archiveName() + ".history"); canvas.focus(); });
$("restart").addEventListener("click", () => location.reload());
$("show-welcome").addEventListener("click", () => { $("welcome").hidden = false; $("welcome-demo").focus(); });
$("welcome-close").addEventListener("click", () => { $("welcome").hidden = true; canvas.focus(); });

// ------------------------------------------------------------------ gallery

function showImage(element, path) {
  if (element.dataset.url) URL.revokeObjectURL(element.dataset.url);
  element.dataset.url = URL.createObjectURL(new Blob([FS.readFile(path)], { type: "image/png" }));
  element.src = element.dataset.url;
}

function cellBox(record) {
  const cell = record - 1;
  return {
    x: (cell % facts.columns) * facts.cell_width + facts.portrait_x,
    y: Math.floor(cell / facts.columns) * facts.cell_height + facts.portrait_y,
  };
}

function recordAt(event) {
  const image = $("sheet");
  const bounds = image.getBoundingClientRect();
  const x = (event.clientX - bounds.left) * facts.width / bounds.width;
  const y = (event.clientY - bounds.top) * facts.height / bounds.height;
  const record = Math.floor(y / facts.cell_height) * facts.columns + Math.floor(x / facts.cell_width) + 1;
  return x >= 0 && y >= 0 && x < facts.width && record >= 1 && record <= facts.records ? record : null;
}

function placeBox(element, record) {
  const box = cellBox(record);
  element.style.left = box.x - 2 + "px";
  element.style.top = box.y - 2 + "px";
  element.style.width = facts.portrait_width + 4 + "px";
  element.style.height = facts.portrait_height + 4 + "px";
}

// The chosen portrait scrolled into the gallery's own box (the page itself
// does not move).
function revealInGallery(element) {
  const gallery = $("gallery");
  const left = element.offsetLeft, top = element.offsetTop;
  const right = left + element.offsetWidth, bottom = top + element.offsetHeight;
  if (top < gallery.scrollTop) gallery.scrollTop = top;
  else if (bottom > gallery.scrollTop + gallery.clientHeight) gallery.scrollTop = bottom - gallery.clientHeight;
  if (left < gallery.scrollLeft) gallery.scrollLeft = left;
  else if (right > gallery.scrollLeft + gallery.clientWidth) gallery.scrollLeft = right - gallery.clientWidth;
}

function refreshGallery() {
  const marks = $("marks");
  marks.replaceChildren();
  if (!exists(archive)) {
    $("sheet").removeAttribute("src");
    $("gallery-hover").textContent = "No archive yet: try the demo archive or open your kaodata.dat.";
    return;
  }
  const result = program.sheet("gallery.png");
  if (!result.ok) {
    $("sheet").removeAttribute("src");
    $("gallery-hover").textContent = "No contact sheet: " + result.message;
    return;
  }
  showImage($("sheet"), outFolder + "/gallery.png");
  $("gallery-hover").textContent = "";
  const changed = changedRecords();
  for (const { record, pixels } of changed) {
    const mark = document.createElement("div");
    mark.title = `Record ${record}: ${pixels} pixels changed since opened`;
    mark.dataset.record = record;
    placeBox(mark, record);
    marks.append(mark);
  }
  $("gallery").dataset.changed = changed.map(entry => entry.record).join(",");
}

function select(record, reveal = true) {
  selected = Math.min(facts ? facts.records : 307, Math.max(1, record));
  $("record").value = selected;
  const selection = $("selection");
  if (facts) {
    placeBox(selection, selected);
    selection.hidden = false;
    if (reveal) revealInGallery(selection);
  }
  $("write-record").textContent = `Write into record ${selected}`;
  $("export-portrait").textContent = `Record ${selected} as PNG`;
  $("restore").textContent = `Restore record ${selected} to its original`;
  $("view-record").textContent = `View record ${selected}`;
  $("current-caption").textContent = `Record ${selected} now`;
  showCurrent();
  window.vexoPaint?.recordChosen(selected);
}

function viewSelected() {
  if (!exists(archive)) { tell("No archive yet: try the demo archive or open your kaodata.dat.", "error"); return; }
  if (program.place() !== "menu") {
    tell("The editor is inside a command: finish it (back at the menu), then View.", "error");
    return;
  }
  for (const key of "1" + selected) pushKey(key.charCodeAt(0));
  pushKey(13);
  canvas.focus();
}

$("gallery").addEventListener("mousemove", event => {
  const record = facts && recordAt(event);
  $("gallery-hover").textContent = record ? `Record ${record}` : "";
});
$("gallery").addEventListener("click", event => {
  const record = facts && recordAt(event);
  if (record) select(record);
});
$("gallery").addEventListener("dblclick", event => {
  const record = facts && recordAt(event);
  if (record) { select(record); viewSelected(); }
});
$("gallery").addEventListener("keydown", event => {
  const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -(facts ? facts.columns : 20),
                  ArrowDown: facts ? facts.columns : 20 };
  if (event.key in moves) {
    event.preventDefault();
    select(selected + moves[event.key]);
  } else if (event.key === "Enter") {
    event.preventDefault();
    viewSelected();
  }
});
$("record").addEventListener("change", () => {
  const record = parseInt($("record").value, 10);
  if (record >= 1 && record <= (facts ? facts.records : 307)) select(record);
  else $("record").value = selected;
});
$("view-record").addEventListener("click", viewSelected);

// ------------------------------------------------------------------- import

function showCurrent() {
  if (!exists(archive)) { $("current").removeAttribute("src"); return; }
  const name = "current.png";
  if (program.exportPortrait(selected, name, 4).ok) showImage($("current"), outFolder + "/" + name);
  else $("current").removeAttribute("src");
}

// The options of the import panel, as the import operation's fields; face:
// the face's box given by hand, with fit face (web/face_box.js), absent while
// the box is the one the program found.
function conversion() {
  const mode = $("fit").value;
  const fit = mode === "pad" ? "pad=" + $("pad-colour").value : mode === "face" ? "face"
    : $("crop-place").value !== "centre" ? "crop=" + $("crop-place").value : "crop";
  return { fit, dither: $("dither").value, background: $("background").value, tone: $("tone").value,
           face: (fit === "face" && faceBox.given()) || undefined };
}

function refusePicture(message) {
  pictureName = null;
  $("write-record").disabled = true;
  $("preview").getContext("2d").clearRect(0, 0, 256, 320);
  $("preview-caption").textContent = "No picture";
  faceBox.shown(null);
  tell(shownNames(message), "error");
}

// The preview of a picture's conversion, made off the page's thread: a
// worker with the program of its own (web/preview.js) converts the picture
// exactly as Write converts it, so that no picture, however large, holds the
// page up. One request at a time; an option changed meanwhile is the next.
const preview = {
  worker: null,
  busy: false,
  due: null,        // the next request, once the worker is free
  asked: 0,         // when the request shown next was made
  start() {
    if (this.worker || typeof Worker !== "function") return;
    this.worker = new Worker("preview.js");
    this.worker.onmessage = event => this.answered(event.data);
    this.worker.onerror = event => tell("The preview cannot run: " + (event.message || "its worker failed"), "error");
  },
  send(message) {
    this.start();
    if (this.busy) { this.due = message; return; }
    this.busy = true;
    this.asked = performance.now();
    this.worker.postMessage(message, message.bytes ? [message.bytes.buffer] : []);
  },
  answered(message) {
    this.busy = false;
    const next = this.due;
    this.due = null;
    // A picture given meanwhile makes this answer stale.
    if (next && next.type === "picture") {
      this.send(next);
      return;
    }
    if (message.type === "picture") {
      if (message.error) refusePicture(message.error);
      else pictureShown(message);  // which asks for its preview
      return;
    }
    // An option changed meanwhile: its preview is the one to show.
    if (next) {
      this.send(next);
      return;
    }
    if (message.name !== pictureName) return;
    if (message.error) {
      refusePicture(message.error);
      return;
    }
    const pixels = new Uint8ClampedArray(message.rgba);
    $("preview").getContext("2d").putImageData(new ImageData(pixels, message.width, message.height), 0, 0);
    faceBox.shown(conversion().fit === "face" ? message.face : null);
    Module.vexoPreviewMs = performance.now() - this.asked;
    tell(message.warnings.map(shownNames).join("; "), "warning");
  },
};

function pictureShown(message) {
  pictureName = message.name;
  Module.vexoDecodeMs = message.ms;
  $("preview-caption").textContent = `${message.shown} (${message.width} x ${message.height}) as a portrait`;
  faceBox.picture(URL.createObjectURL(pictureFile), message.width, message.height);
  $("write-record").disabled = !exists(archive);
  window.vexoPaint?.pictureChosen(pictureFolder + "/" + message.name);
  updatePreview();
}

// The portrait the picture gives with the options chosen.
function updatePreview() {
  if (!pictureName) return;
  preview.send({ type: "preview", name: pictureName, ...conversion(), scale: 4 });
}

async function takePicture(file) {
  if (!loaded) return;
  const [name] = await filesInto(pictureFolder, [file]);
  pictureName = null;
  $("write-record").disabled = true;
  tell("");
  $("preview-caption").textContent = `Reading ${file.name}…`;
  pictureFile = file;
  preview.send({ type: "picture", name, shown: file.name, bytes: new Uint8Array(FS.readFile(pictureFolder + "/" + name)) });
}

$("picture-file").addEventListener("change", event => {
  const file = event.target.files[0];
  if (file) takePicture(file);
});
for (const id of ["fit", "crop-place", "pad-colour", "dither", "background", "tone"]) {
  $(id).addEventListener("change", updatePreview);
}
faceBox.onChange = updatePreview;

// A write by a panel: refused while the editor is inside a command, stored,
// then every panel shows the archive as it is now.
async function write(result, what) {
  result = await result;  // served: the studio's answer, once its lock is had
  if (!result.ok) {
    tell(result.message, "error");
    return null;
  }
  say(result.message);
  if (result.warnings.length) tell(result.warnings.join("; "), "warning");
  await store(what);
  refreshAll();
  return result;
}

$("write-record").addEventListener("click", () => {
  if (!pictureName) return;
  write(program.importPicture(selected, pictureName, conversion()), `record ${selected}, imported from ${pictureName}`);
});

// A batch or sheet import's report, from its fields.
function reportText(report) {
  const lines = report.changed.map(change =>
    `record ${change.record}: ${change.pixels} pixel${change.pixels === 1 ? "" : "s"} changed (${change.source})`);
  lines.push(`${report.changed.length} of ${report.checked} records ` +
             (report.dry_run ? "would change (nothing written yet)" : report.written ? "changed, written" : "changed, nothing written"));
  return lines.join("\n");
}

// The check of a batch or sheet import (a dry run); Write them writes it
// as it was checked, when it changes anything.
function showReport(result, again, what) {
  $("batch-report").textContent = result.ok && result.report ? reportText(result.report) : result.message;
  const changes = result.ok && result.report && result.report.changed.length > 0;
  batchWrite = changes ? { again, what } : null;
  $("batch-write").hidden = !changes;
}

$("batch-files").addEventListener("change", async event => {
  const files = [...event.target.files];
  event.target.value = "";
  if (!files.length || !loaded) return;
  const names = await filesInto(batchFolder, files);
  const options = conversion();
  showReport(program.importBatch(names, options, true), () => program.importBatch(names, options, false),
             `${files.length} pictures imported`);
});

$("sheet-file").addEventListener("change", async event => {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file || !loaded) return;
  const [name] = await filesInto(sheetFolder, [file]);
  const nearest = $("sheet-nearest").checked;
  showReport(program.sheetImport(name, nearest, true), () => program.sheetImport(name, nearest, false),
             `contact sheet ${file.name} imported`);
});

$("batch-write").addEventListener("click", async () => {
  if (!batchWrite) return;
  const { again, what } = batchWrite;
  const result = await write(again(), what);
  if (result) {
    $("batch-report").textContent = result.report ? reportText(result.report) : result.message;
    if (result.report) say(`${result.report.written} record${result.report.written === 1 ? "" : "s"} written`);
    $("batch-write").hidden = true;
    batchWrite = null;
  }
});

// Drag and drop: what the file is decides where it goes. A picture onto a
// portrait of the gallery goes to that record, anywhere else on the page to
// the record chosen; an archive is offered to be opened; a patch goes to the
// patch panel's report.
document.addEventListener("dragover", event => {
  if ([...event.dataTransfer.types].includes("Files")) {
    event.preventDefault();
    document.body.classList.add("dragging");
  }
});
document.addEventListener("dragleave", event => {
  if (event.target === document.documentElement || event.target === document.body) {
    document.body.classList.remove("dragging");
  }
});
document.addEventListener("drop", async event => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const file = event.dataTransfer.files[0];
  if (!file || !loaded) return;
  const record = facts && $("gallery").contains(event.target) ? recordAt(event) : null;
  const [name] = await filesInto("/tmp/drop", [file]);
  const kind = program.fileKind("/tmp/drop/" + name);
  if (kind === "picture") {
    if (record) select(record);
    takePicture(file);
  } else if (kind === "archive") {
    await replaceArchive(FS.readFile("/tmp/drop/" + name), file.name, file.name, "Opened " + file.name, true);
  } else if (kind === "patch" && program.has("patch apply")) {
    takePatch(file);
  } else {
    tell(`${file.name} is neither a picture (PNG, JPEG, GIF, BMP, WebP), a portrait archive nor a patch: ` +
         "nothing was done with it.", "error");
  }
});

// ------------------------------------------------------------------- export

$("export-portrait").addEventListener("click", () => {
  const scale = Math.min(16, Math.max(1, parseInt($("scale").value, 10) || 1));
  const name = `record-${String(selected).padStart(3, "0")}.png`;
  downloadMade(program.exportPortrait(selected, name, scale), name, "image/png");
});
$("export-sheet").addEventListener("click", () =>
  downloadMade(program.sheet("sheet.png"), "sheet.png", "image/png"));
$("export-archive").addEventListener("click", () => download(archive, archiveName()));
$("export-history").addEventListener("click", () => download(history, archiveName() + ".history"));

// ------------------------------------------------------------------ history

function refreshHistory() {
  const body = $("history").querySelector("tbody");
  body.replaceChildren();
  const entries = program.historyEntries();
  if (entries.length) lastEntry = Math.max(lastEntry, entries[entries.length - 1].entry);
  // One row a change set (entries written together; each entry its own set
  // where the history does not say).
  const sets = [];
  for (const entry of entries) {
    const id = entry.change_set || entry.entry;
    if (!sets.length || sets[sets.length - 1].id !== id) sets.push({ id, entries: [] });
    sets[sets.length - 1].entries.push(entry);
  }
  for (const set of sets.reverse()) {
    const first = set.entries[0], last = set.entries[set.entries.length - 1];
    const records = set.entries.map(entry => entry.record);
    const by = (first.reference ? `${first.source} (${first.source === "undo" ? "of" : "before"} ${first.reference})`
                                : first.source) + (first.source_name ? `, ${shownNames(first.source_name)}` : "");
    const applied = [...new Set(set.entries.map(entry => entry.applied))].join(", ");
    const row = document.createElement("tr");
    for (const text of [first.entry === last.entry ? first.entry : `${first.entry}-${last.entry}`,
                        new Date(first.time).toLocaleString(),
                        records.length <= 4 ? records.join(", ") : `${records.length} records`, by,
                        set.entries.reduce((sum, entry) => sum + entry.pixels_changed, 0), applied]) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.append(cell);
    }
    body.append(row);
  }
  // What undo and redo would take back, as the program sees it.
  const state = program.archiveState();
  $("undo").disabled = !state.undo;
  $("redo").disabled = !state.redo;
  $("undo").title = state.undo ? `Takes back entries ${state.undo.first}-${state.undo.last} (${state.undo.source})` : "Nothing to undo";
  $("redo").title = state.redo ? `Takes back the undo of entries ${state.redo.first}-${state.redo.last}` : "Nothing to redo";
  const since = $("patch-since");
  const chosen = since.value;
  while (since.options.length > 1) since.remove(1);
  for (const entry of entries.slice().reverse()) {
    const option = document.createElement("option");
    option.value = entry.entry;
    option.textContent = `after entry ${entry.entry} (${entry.source} of record ${entry.record})`;
    since.append(option);
  }
  since.value = [...since.options].some(option => option.value === chosen) ? chosen : "opened";
}

$("undo").addEventListener("click", () => write(program.undo(), "an undo"));
$("redo").addEventListener("click", () => write(program.redo(), "a redo"));
$("restore").addEventListener("click", () =>
  write(program.restore(selected), `record ${selected}, restored to its original`));

// ------------------------------------------------------------------ patches

let patchName = null;  // the patch given, in patchFolder

function madePatchName() {
  const title = $("patch-title").value.trim();
  return (title ? title.replace(/ /g, "-").replace(/[/\0]/g, "_") : "changes") + "." + $("patch-format").value;
}

$("patch-create").addEventListener("click", () => {
  const name = madePatchName();
  const texts = {};
  for (const field of ["title", "author", "description"]) {
    const text = $("patch-" + field).value.trim();
    if (text) texts[field] = text;
  }
  downloadMade(program.patchCreate(name, $("patch-since").value, texts, $("patch-format").value), name,
               "application/octet-stream");
});

// A patch's report, from its fields: each record's outcome, then what
// applying it does.
function patchReportText(result) {
  const report = result.report;
  if (!report) return result.message;
  const lines = report.records.map(item => `record ${item.record}: ${item.outcome.replace(/_/g, " ")}` +
    (item.pixels ? `, ${item.pixels} pixel${item.pixels === 1 ? "" : "s"} changed` : "") +
    (item.written ? ", written" : item.changed && report.dry_run ? ", would be written" : ""));
  lines.push(report.dry_run ? `${report.changed} record${report.changed === 1 ? "" : "s"} would be written` +
                              (report.conflicts ? `; ${report.conflicts} conflict${report.conflicts === 1 ? "" : "s"}` : "")
                            : `${report.written} record${report.written === 1 ? "" : "s"} written`);
  if (!result.ok) lines.push(result.message);
  return lines.join("\n");
}

function showPatchReport(result) {
  $("patch-report").textContent = patchReportText(result);
  const report = result.report;
  const conflicts = report ? report.conflicts > 0 : false;
  $("patch-apply").hidden = !(result.ok && report && report.changed > 0);
  $("patch-apply-skip").hidden = $("patch-apply-force").hidden = !conflicts;
}

async function takePatch(file) {
  [patchName] = await filesInto(patchFolder, [file]);
  showPatchReport(program.patchApply(patchName, "", true));
}

$("patch-file").addEventListener("change", async event => {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file || !loaded) return;
  await takePatch(file);
});

async function applyPatch(mode) {
  if (!patchName) return;
  const result = await write(program.patchApply(patchName, mode, false), `patch ${patchName} applied`);
  if (result) {
    $("patch-report").textContent = patchReportText(result);
    say(`${patchName}: ${result.report ? result.report.written : 0} records written; one undo takes it back`);
    for (const id of ["patch-apply", "patch-apply-skip", "patch-apply-force"]) $(id).hidden = true;
  }
}
$("patch-apply").addEventListener("click", () => applyPatch(""));
$("patch-apply-skip").addEventListener("click", () => applyPatch("skip"));
$("patch-apply-force").addEventListener("click", () => applyPatch("force"));

// --------------------------------------------------------------------- start

function refreshAll() {
  if (!loaded) return;
  if (isServed()) served.mirror();
  refreshGallery();
  refreshHistory();
  showCurrent();
  const has = exists(archive);
  for (const id of ["download", "download-history", "export-portrait", "export-sheet", "export-archive",
                    "export-history", "view-record", "restore"]) {
    $(id).disabled = !has;
  }
  $("download-history").disabled = $("export-history").disabled = !exists(history);
  $("write-record").disabled = !has || !pictureName;
  window.vexoPaint?.archiveChanged();
}

// The panels of what this build's tool has, from the program's facts.
function showFeatures() {
  $("patch-panel").hidden = !program.has("patch apply");
  $("redo").hidden = !program.has("redo");
}

function startStudio() {
  for (const path of [pictureFolder, batchFolder, sheetFolder, patchFolder, outFolder, "/tmp/drop"]) {
    try { FS.mkdir(path); } catch (e) { /* there */ }
  }
  facts = program.facts();
  for (const list of ["pad-colour", "background"]) {
    for (const name of facts.colours) {
      const option = document.createElement("option");
      option.value = name.toLowerCase();
      option.textContent = name;
      $(list).append(option);
    }
  }
  $("background").value = "black";
  const sheet = $("sheet");
  sheet.width = facts.width;
  sheet.height = facts.height;
  readMeta();
  watchConnections();
  if (Module.vexoLoadError) storageFailed(Module.vexoLoadError);
  // An archive stored before the page kept a copy of it as opened.
  if (exists(archive) && !exists(openedCopy)) {
    FS.writeFile(openedCopy, FS.readFile(archive));
    meta.openedAt = new Date().toISOString();
    writeMeta();
  }
  loaded = true;
  $("welcome").hidden = exists(archive);
  showStored();
  showLegend();
  Module.vexoFillDue = true;
}

if ("serviceWorker" in navigator && location.protocol !== "file:") {
  window.addEventListener("load", () => isServed() || navigator.serviceWorker.register("sw.js").catch(error =>
    console.error("vexo: the page cannot be kept for offline use:", error)));
}
