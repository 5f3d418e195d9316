"use strict";
// The page around the editor's screen. Every file format, conversion and
// history rule is the program's (vexo-tool's own commands, run in the page
// through vexo_studio_run, see studio.cpp); this file only moves bytes between
// the browser and the program's folders, and shows the answers.
//
// Folders: /work is the editor's working folder (the archive, its history,
// sip.dat, bin.dat), /studio the page's own (the archive as it was opened and
// what was stored when); both live in the browser's storage (IndexedDB).
// /tmp holds what passes through (pictures given, files to download).
const folder = "/work";
const archive = folder + "/kaodata.dat";
const history = archive + ".history";
const studioFolder = "/studio";
const openedCopy = studioFolder + "/opened.dat";
const metaFile = studioFolder + "/studio.json";
const $ = id => document.getElementById(id);
const canvas = $("screen");

let facts = null;       // the sheet's geometry and the colour names, from the program
let meta = {};          // {name, label, openedAt, stored: {what, at}}
let loaded = false;     // the folders are read from storage and the program answers
let selected = 1;       // the record the panels work on
let pictureName = null; // the picture given to the import panel, in /tmp/in
let batchWords = null;  // the batch import last checked, to write as it was checked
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
      if (loaded && $("legend").dataset.place !== place()) showLegend();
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
      select(selected);
      refreshAll();
      Module.vexoStudioReady = true;
    }, 0);
  },
  onVexoEnded: () => {
    say("The editor has ended");
    $("restart").hidden = false;
    showLegend();
  },
  onRuntimeInitialized: () => { Module.vexoRuntimeTime = performance.now(); say("Ready"); canvas.focus(); },
};

canvas.addEventListener("keydown", event => {
  const code = keyCode(event);
  if (code === null) return;
  event.preventDefault();
  pushKey(code);
});
canvas.addEventListener("mousedown", () => canvas.focus());

// ------------------------------------------------------ calling the program

function withStrings(strings, call) {
  const pointers = strings.map(text => allocateUTF8(text));
  try {
    return call(...pointers);
  } finally {
    pointers.forEach(pointer => Module._free(pointer));
  }
}

function answer(pointer) { return JSON.parse(UTF8ToString(pointer)); }

// vexo-tool with these words, on the page's files: {status, out, err}, or
// {refused} for a write while the editor is inside a command.
function tool(words, writes = false) {
  const encoded = words.map(word => new TextEncoder().encode(word));
  const size = encoded.reduce((sum, bytes) => sum + bytes.length + 1, 0);
  const pointer = Module._malloc(size);
  let at = pointer;
  for (const bytes of encoded) {
    HEAPU8.set(bytes, at);
    at += bytes.length;
    HEAPU8[at++] = 0;
  }
  // A flush of the browser's storage would wait, which a call from the page
  // cannot: while the tool runs, files flush at once and the page stores the
  // folder itself afterwards (store).
  const sync = IDBFS.syncfs;
  IDBFS.syncfs = undefined;
  try {
    return answer(Module._vexo_studio_run(pointer, words.length, writes ? 1 : 0));
  } finally {
    IDBFS.syncfs = sync;
    Module._free(pointer);
  }
}

function place() { return UTF8ToString(Module._vexo_studio_place()); }
function atMenu() { const where = place(); return where === "menu" || where === "ended"; }

// The first line of a failure, without the program's name before it.
function problem(result) {
  if (result.refused) return result.refused;
  // The hint of a usage error at a command's --help is for a command line;
  // the page has none.
  const text = (result.err || result.out || "").replace(/^Run 'vexo-tool[^\n]*--help' for more\.$/gm, "")
    .trim().replace(/^vexo-tool: /gm, "");
  return text || "it failed";
}

// ----------------------------------------------------------------- messages

function say(text) { $("status").textContent = text; }

function tell(text, kind = "info") {
  const box = $("message");
  box.textContent = text;
  box.className = kind;
  box.hidden = !text;
}

function exists(path) {
  try { FS.stat(path); return true; } catch (e) { return false; }
}

function readMeta() {
  try { meta = JSON.parse(new TextDecoder().decode(FS.readFile(metaFile))); } catch (e) { meta = {}; }
}

function writeMeta() { FS.writeFile(metaFile, JSON.stringify(meta)); }

function showStored() {
  const line = $("stored");
  if (!meta.stored) {
    line.textContent = "Nothing stored in this browser yet.";
    return;
  }
  const at = new Date(meta.stored.at);
  line.textContent = `Stored in this browser at ${at.toLocaleTimeString()} (${at.toLocaleDateString()}): ` +
    meta.stored.what + ". Nothing is sent anywhere.";
  line.className = "";
}

function storageFailed(error) {
  const line = $("stored");
  line.textContent = "NOT stored: the browser's storage refused (" + error +
    "; full, or a private window?). Download the archive to keep your work.";
  line.className = "failed";
  tell(line.textContent, "error");
}

// Writes both folders to the browser's storage; false (and said) when it fails.
function store(what) {
  const before = meta.stored;
  meta.stored = { what, at: new Date().toISOString() };
  writeMeta();
  return new Promise(resolve => FS.syncfs(false, error => {
    if (error) {
      meta.stored = before;
      writeMeta();
      storageFailed(error);
      resolve(false);
      return;
    }
    if (Module.vexoFolderStamp) Module.vexoStoredStamp = Module.vexoFolderStamp(folder);
    showStored();
    resolve(true);
  }));
}

// The editor stored its folder (a View's working files, or a record it wrote).
function editorStored(failed) {
  if (failed) {
    storageFailed(failed);
    return;
  }
  const entries = historyEntries();
  const newest = entries.length ? entries[entries.length - 1] : null;
  let what = "the editor's working files";
  if (newest && newest.entry > lastEntry) what = `record ${newest.record} (${newest.source})`;
  meta.stored = { what, at: new Date().toISOString() };
  writeMeta();
  // The page's folder follows at the next store; its line shows now.
  FS.syncfs(false, error => { if (error) storageFailed(error); });
  showStored();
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
  const [title, keys, note] = legends[place()] || legends.menu;
  const legend = $("legend");
  legend.replaceChildren();
  const heading = document.createElement("h2");
  heading.textContent = "Keys: " + title;
  legend.append(heading);
  const list = document.createElement("dl");
  for (const [key, action] of keys) {
    const term = document.createElement("dt");
    term.textContent = key;
    const detail = document.createElement("dd");
    detail.textContent = action;
    list.append(term, detail);
  }
  legend.append(list);
  const line = document.createElement("p");
  line.textContent = note + " The screen takes the keys while it has the focus (click it).";
  legend.append(line);
  legend.dataset.place = place();
  showTitle();
}

// The title names the archive as the user knows it.
function showTitle() {
  const name = !exists(archive) ? "no archive" : meta.label || meta.name || "kaodata.dat";
  if (showTitle.shown === name) return;
  showTitle.shown = name;
  withStrings([name], pointer => Module._vexo_studio_set_archive_name(pointer));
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
  let bytes;
  try { bytes = FS.readFile(path); } catch (e) { say("No " + name + " yet"); return false; }
  downloadBytes(bytes, name);
  return true;
}

function archiveName() { return meta.name || "kaodata.dat"; }

// A file the tool writes into /tmp/out, then downloaded.
function exportFile(words, path, name, type) {
  try { FS.unlink(path); } catch (e) { /* none yet */ }
  const result = tool(words);
  if (result.status !== 0) {
    tell(problem(result), "error");
    return;
  }
  downloadBytes(FS.readFile(path), name, type);
  say(result.out.trim());
}

// ------------------------------------------------------------ opening safely

function historyEntries() {
  if (!exists(history)) return [];
  const result = tool(["history", archive, "--json"]);
  if (result.status !== 0) return [];
  return JSON.parse(result.out).entries.filter(entry => entry.record !== undefined);
}

// Records that differ from the archive as it was opened: [{record, pixels}].
function changedRecords() {
  if (!exists(archive) || !exists(openedCopy)) return [];
  const result = tool(["diff", openedCopy, archive, "--json"]);
  if (result.status > 1) return [];
  return JSON.parse(result.out).differ;
}

let asked = null;
function ask(text) {
  $("ask-text").textContent = text;
  $("ask").hidden = false;
  $("ask-download").textContent = "Download it first";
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
  download(archive, archiveName());
  if (exists(history)) download(history, archiveName() + ".history");
  $("ask-download").textContent = "Downloaded";
  $("ask-replace").focus();
});
$("ask-replace").addEventListener("click", () => answerAsk(true));
$("ask-cancel").addEventListener("click", () => answerAsk(false));
$("ask").addEventListener("keydown", event => { if (event.key === "Escape") answerAsk(false); });

// The archive in the browser replaced by `bytes`, after the checks and, when
// it has changes or a history, the user's answer.
async function replaceArchive(bytes, name, label, done) {
  if (!loaded) return;
  const incoming = "/tmp/incoming.dat";
  FS.writeFile(incoming, bytes);
  const check = withStrings([incoming, name], (path, shown) => answer(Module._vexo_studio_check_archive(path, shown)));
  if (check.error) {
    FS.unlink(incoming);
    tell(check.error, "error");
    say("Not opened");
    return;
  }
  if (!atMenu()) {
    FS.unlink(incoming);
    tell(`The editor is in ${place()}: finish it (back at the menu), then open the archive again.`, "error");
    return;
  }
  if (exists(archive)) {
    const changed = changedRecords().length;
    const entries = historyEntries().length;
    if (changed > 0 || entries > 0) {
      const parts = [];
      if (changed) parts.push(`${changed} record${changed === 1 ? "" : "s"} changed since it was opened`);
      if (entries) parts.push(`a history of ${entries} change${entries === 1 ? "" : "s"}`);
      const keep = await ask(`The archive in this browser (${meta.label || archiveName()}) has ${parts.join(" and ")}. ` +
        `Replacing it with ${label} removes ${changed && entries ? "both" : "it"} from this browser.`);
      if (!keep) {
        FS.unlink(incoming);
        say("Nothing replaced");
        canvas.focus();
        return;
      }
    }
  }
  // The new archive appears whole under its name: written beside it, then
  // renamed over it; only then does the old history go.
  FS.unlink(incoming);
  const temporary = folder + "/.kaodata.dat.new";
  FS.writeFile(temporary, bytes);
  FS.rename(temporary, archive);
  try { FS.unlink(history); } catch (e) { /* there was none */ }
  FS.writeFile(openedCopy, bytes);
  meta.name = name;
  meta.label = label === "the demo archive" ? "demo kaodata.dat" : name;
  meta.openedAt = new Date().toISOString();
  lastEntry = 0;
  await store(`${label}, opened`);
  say(done);
  if (check.warning) tell(check.warning, "warning");
  else tell("");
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
  const failed = withStrings([made], pointer => Module._vexo_write_demo(pointer));
  if (failed !== 0) {
    say("The demo archive could not be made");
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

function refreshGallery() {
  const marks = $("marks");
  marks.replaceChildren();
  if (!exists(archive)) {
    $("sheet").removeAttribute("src");
    $("gallery-hover").textContent = "No archive yet: try the demo archive or open your kaodata.dat.";
    return;
  }
  const sheet = "/tmp/out/gallery.png";
  const result = tool(["sheet", archive, sheet]);
  if (result.status !== 0) {
    $("sheet").removeAttribute("src");
    $("gallery-hover").textContent = "No contact sheet: " + problem(result).replace("/work/", "");
    return;
  }
  showImage($("sheet"), sheet);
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

function select(record) {
  selected = Math.min(facts ? facts.records : 307, Math.max(1, record));
  $("record").value = selected;
  const selection = $("selection");
  if (facts) {
    placeBox(selection, selected);
    selection.hidden = false;
    selection.scrollIntoView({ block: "nearest", inline: "nearest" });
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
  if (place() !== "menu") {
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
  const path = "/tmp/out/current.png";
  const result = tool(["export", archive, String(selected), path, "--scale", "4"]);
  if (result.status === 0) showImage($("current"), path);
  else $("current").removeAttribute("src");
}

// What this build's import takes beyond fit and dither (crop places, the
// colour under transparency), read from its help at the start.
const importTakes = { cropPlace: false, background: false };

function fitWord() {
  if ($("fit").value === "pad") return "pad=" + $("pad-colour").value;
  return importTakes.cropPlace && $("crop-place").value !== "centre" ? "crop=" + $("crop-place").value : "crop";
}

function backgroundWords() { return importTakes.background ? ["--background", $("background").value] : []; }

function conversionWords() { return ["--fit", fitWord(), "--dither", $("dither").value, ...backgroundWords()]; }

// A name for a given file in /tmp: its own, without folders or odd characters.
function safeName(name) { return name.replace(/[^A-Za-z0-9._ -]/g, "_").replace(/^\.+/, "_") || "picture"; }

function refusePicture(message) {
  pictureName = null;
  $("write-record").disabled = true;
  $("preview").getContext("2d").clearRect(0, 0, 256, 320);
  $("preview-caption").textContent = "No picture";
  tell(message.replace(/\/tmp\/in\//g, ""), "error");
}

// The portrait the picture gives with the options chosen, converted by the
// program exactly as Write converts it.
function updatePreview() {
  if (!pictureName) return;
  const started = performance.now();
  const background = importTakes.background ? $("background").value : "black";
  const result = withStrings([fitWord(), $("dither").value, background],
    (fit, dither, under) => answer(Module._vexo_studio_preview(fit, dither, under, 4)));
  if (result.error) {
    refusePicture(result.error);
    return;
  }
  const pixels = new Uint8ClampedArray(HEAPU8.buffer, result.rgba, result.width * result.height * 4);
  $("preview").getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(pixels), result.width, result.height), 0, 0);
  Module.vexoPreviewMs = performance.now() - started;
  tell(result.warnings.join("; ").replace(/\/tmp\/in\//g, ""), "warning");
}

// The picture in /tmp/in/NAME read by the program (once; each option change
// then converts it), `shown` its name as given.
function loadPicture(name, shown = name) {
  const path = "/tmp/in/" + name;
  const started = performance.now();
  const result = withStrings([path], pointer => answer(Module._vexo_studio_load_picture(pointer)));
  if (result.error) {
    refusePicture(result.error);
    return;
  }
  pictureName = name;
  tell("");
  $("preview-caption").textContent = `${shown} (${result.width} x ${result.height}) as a portrait`;
  $("write-record").disabled = !exists(archive);
  window.vexoPaint?.pictureChosen(path);
  updatePreview();
  Module.vexoDecodeMs = performance.now() - started;
}

async function takePicture(file) {
  if (!loaded) return;
  const name = safeName(file.name);
  FS.writeFile("/tmp/in/" + name, new Uint8Array(await file.arrayBuffer()));
  loadPicture(name, file.name);
}

$("picture-file").addEventListener("change", event => {
  const file = event.target.files[0];
  if (file) takePicture(file);
});
for (const id of ["fit", "crop-place", "pad-colour", "dither", "background"]) {
  $(id).addEventListener("change", updatePreview);
}

// A write by a panel: refused while the editor is inside a command, stored,
// then every panel shows the archive as it is now.
async function write(words, what) {
  const result = tool(words, true);
  if (result.refused || result.status !== 0) {
    tell(problem(result), "error");
    return null;
  }
  tell("");
  say(result.out.trim().split("\n").pop().replace(/\/(work|tmp\/in|tmp\/batch)\//g, ""));
  await store(what);
  refreshAll();
  return result;
}

$("write-record").addEventListener("click", () => {
  if (!pictureName) return;
  write(["import", archive, String(selected), "/tmp/in/" + pictureName, ...conversionWords()],
        `record ${selected}, imported from ${pictureName}`);
});

function showReport(result, words, what) {
  const text = (result.status === 0 ? result.out : problem(result)).replace(/\/(work|tmp\/batch)\//g, "");
  $("batch-report").textContent = text;
  const changes = result.status === 0 && !/: 0 of /.test(result.out);
  batchWords = changes ? { words, what } : null;
  $("batch-write").hidden = !changes;
}

async function filesInto(folderName, files) {
  try { for (const name of FS.readdir(folderName)) if (name !== "." && name !== "..") FS.unlink(folderName + "/" + name); }
  catch (e) { FS.mkdir(folderName); }
  const paths = [];
  for (const file of files) {
    const path = folderName + "/" + safeName(file.name);
    FS.writeFile(path, new Uint8Array(await file.arrayBuffer()));
    paths.push(path);
  }
  return paths;
}

$("batch-files").addEventListener("change", async event => {
  const files = [...event.target.files];
  event.target.value = "";
  if (!files.length || !loaded) return;
  const paths = await filesInto("/tmp/batch", files);
  const words = ["import", archive, ...paths, ...conversionWords()];
  showReport(tool([...words, "--dry-run"]), words, `${files.length} pictures imported`);
});

$("sheet-file").addEventListener("change", async event => {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file || !loaded) return;
  const [path] = await filesInto("/tmp/batch", [file]);
  const words = ["sheet-import", archive, path, ...($("sheet-nearest").checked ? ["--nearest"] : [])];
  showReport(tool([...words, "--dry-run"]), words, `contact sheet ${file.name} imported`);
});

$("batch-write").addEventListener("click", async () => {
  if (!batchWords) return;
  const { words, what } = batchWords;
  const result = await write(words, what);
  if (result) {
    $("batch-report").textContent = result.out.replace(/\/(work|tmp\/batch)\//g, "");
    $("batch-write").hidden = true;
    batchWords = null;
  }
});

// Drag and drop: a picture onto a portrait of the gallery goes to that
// record; anywhere else on the page, to the record chosen.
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
document.addEventListener("drop", event => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const file = event.dataTransfer.files[0];
  if (!file) return;
  const record = facts && $("gallery").contains(event.target) ? recordAt(event) : null;
  if (record) select(record);
  takePicture(file);
});

// ------------------------------------------------------------------- export

$("export-portrait").addEventListener("click", () => {
  const scale = Math.min(16, Math.max(1, parseInt($("scale").value, 10) || 1));
  const name = `record-${String(selected).padStart(3, "0")}.png`;
  exportFile(["export", archive, String(selected), "/tmp/out/" + name, "--scale", String(scale)],
             "/tmp/out/" + name, name, "image/png");
});
$("export-sheet").addEventListener("click", () =>
  exportFile(["sheet", archive, "/tmp/out/sheet.png"], "/tmp/out/sheet.png", "sheet.png", "image/png"));
$("export-archive").addEventListener("click", () => download(archive, archiveName()));
$("export-history").addEventListener("click", () => download(history, archiveName() + ".history"));

// ------------------------------------------------------------------ history

function refreshHistory() {
  const body = $("history").querySelector("tbody");
  body.replaceChildren();
  const entries = historyEntries();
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
                                : first.source) + (first.source_name ? `, ${first.source_name}` : "");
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
  $("undo").disabled = !entries.length;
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

$("undo").addEventListener("click", () => write(["undo", archive], "an undo"));
$("redo").addEventListener("click", () => write(["redo", archive], "a redo"));
$("restore").addEventListener("click", () =>
  write(["restore", archive, String(selected), "--original"], `record ${selected}, restored to its original`));

// ------------------------------------------------------------------ patches

let patchPath = null;

function patchName() {
  const title = $("patch-title").value.trim();
  return safeName(title ? title.replace(/ /g, "-") : "changes") + "." + $("patch-format").value;
}

$("patch-create").addEventListener("click", () => {
  const name = patchName();
  const out = "/tmp/out/" + name;
  const since = $("patch-since").value;
  const words = since === "opened" ? ["patch", "create", openedCopy, archive, out]
                                   : ["patch", "create", archive, out, "--since", since];
  for (const [option, id] of [["--title", "patch-title"], ["--author", "patch-author"],
                              ["--description", "patch-description"]]) {
    const text = $(id).value.trim();
    if (text) words.push(option, text);
  }
  words.push("--format", $("patch-format").value, "--force");
  exportFile(words, out, name, "application/octet-stream");
});

function showPatchReport(result) {
  const text = [result.out, result.status === 0 ? "" : problem(result)].join("\n").trim();
  $("patch-report").textContent = text.replace(/\/(work|tmp\/batch)\//g, "");
  const conflicts = result.status !== 0 && /conflict/.test(result.err || "");
  $("patch-apply").hidden = !(result.status === 0 && !/ would write 0 records /.test(result.out));
  $("patch-apply-skip").hidden = $("patch-apply-force").hidden = !conflicts;
}

$("patch-file").addEventListener("change", async event => {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file || !loaded) return;
  [patchPath] = await filesInto("/tmp/batch", [file]);
  showPatchReport(tool(["patch", "apply", archive, patchPath, "--dry-run"]));
});

async function applyPatch(extra) {
  if (!patchPath) return;
  const result = await write(["patch", "apply", archive, patchPath, ...extra],
                             `patch ${patchPath.split("/").pop()} applied`);
  if (result) {
    $("patch-report").textContent = result.out.replace(/\/(work|tmp\/batch)\//g, "");
    for (const id of ["patch-apply", "patch-apply-skip", "patch-apply-force"]) $(id).hidden = true;
  }
}
$("patch-apply").addEventListener("click", () => applyPatch([]));
$("patch-apply-skip").addEventListener("click", () => applyPatch(["--skip-conflicts"]));
$("patch-apply-force").addEventListener("click", () => applyPatch(["--force"]));

// --------------------------------------------------------------------- start

function refreshAll() {
  if (!loaded) return;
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

// The panels of what this build of the tool has: the patch panel and Redo
// once it has those commands, the crop places and the colour under
// transparency once its import takes them.
function showFeatures() {
  const commands = tool(["--help"]).out;
  $("patch-panel").hidden = !/^\s+patch\b/m.test(commands);
  $("redo").hidden = !/^\s+redo\b/m.test(commands);
  const importHelp = tool(["import", "--help"]).out;
  importTakes.cropPlace = /crop=/.test(importHelp);
  importTakes.background = /--background/.test(importHelp);
  $("crop-place-label").hidden = !importTakes.cropPlace;
  $("background-label").hidden = !importTakes.background;
}

function startStudio() {
  for (const path of ["/tmp/in", "/tmp/out", "/tmp/batch"]) { try { FS.mkdir(path); } catch (e) { /* there */ } }
  facts = answer(Module._vexo_studio_facts());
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
  window.addEventListener("load", () => navigator.serviceWorker.register("sw.js").catch(error =>
    console.error("vexo: the page cannot be kept for offline use:", error)));
}
