"use strict";
// The paint panel beside the screen: the record chosen in the gallery,
// painted with the program's paint model (paint/, called through
// platforms/browser/studio_paint.cpp: every tool, the selection, undo and
// the record's bytes are its). This file turns pointer events and keys into
// its calls and draws the panel's canvas. Write puts the painting into the
// archive as one change of the history; until then it is kept in this
// browser's local storage, over a reload, by the tab that holds the archive
// (studio.js, "storage": one tab at a time), so two tabs never overwrite
// each other's draft and a tab that takes over finds the last one kept.
//
// From studio.js it uses the studio (Module.vexoStudio), archive, facts,
// writer (the tab's hold on the archive), exists, shownNames, say, tell,
// store and refreshAll; studio.js calls recordChosen, archiveChanged and
// pictureChosen below.
window.vexoPaint = (() => {
  const el = id => document.getElementById(id);
  // The panel's controls: the page holds only its place.
  el("paint-panel").innerHTML = `
    <h2 id="paint-title">Paint</h2>
    <div id="paint-tools" role="toolbar" aria-label="Paint tools"></div>
    <canvas id="paint-canvas" tabindex="0" aria-describedby="paint-keys-help"
            aria-label="The painting: arrow keys move the cursor, Space paints, 1 to 8 choose the colour"></canvas>
    <div id="paint-palette" role="group" aria-label="Colours: click for the primary, right click or Shift+click for the secondary"></div>
    <p id="paint-under" aria-live="off"></p>
    <p><button id="paint-undo" type="button">Undo</button> <button id="paint-redo" type="button">Redo</button>
      <button id="paint-zoom-out" type="button" aria-label="Zoom out">−</button><span id="paint-zoom"></span><button
      id="paint-zoom-in" type="button" aria-label="Zoom in">+</button> <button id="paint-fit" type="button">Fit</button>
      <label><input id="paint-grid" type="checkbox" checked> Grid</label></p>
    <p><label><input id="paint-mirror-v" type="checkbox"> Mirror ↔</label>
      <label><input id="paint-mirror-h" type="checkbox"> Mirror ↕</label>
      <label>Dither <select id="paint-dither"></select></label></p>
    <p><button id="paint-flip-h" type="button">Flip ↔</button> <button id="paint-flip-v" type="button">Flip ↕</button>
      <button id="paint-copy" type="button">Copy</button> <button id="paint-paste" type="button">Paste</button></p>
    <p><label>Reference <input id="paint-reference" type="file" accept="image/*"></label>
      <label>opacity <input id="paint-opacity" type="range" min="0" max="100" value="50"></label></p>
    <p id="paint-state" aria-live="polite"></p>
    <p><button id="paint-write" type="button">Write into record 1</button>
      <button id="paint-restart" type="button">Start again</button></p>
    <details><summary tabindex="0">Keys</summary><p id="paint-keys-help">On the painting: arrows move the cursor (Shift: by 8),
      Space or Enter puts the pen down and lifts it (Shift: the secondary colour), Escape drops it; 1 to 8 the
      primary colour, Shift+1 to 8 the secondary, X swaps them; the tools' letters; M and N mirror, G the grid,
      + − 0 zoom; H and V flip, Delete clears the selection, Ctrl+C, Ctrl+V; Ctrl+Z undo, Ctrl+Shift+Z or Ctrl+Y
      redo. The wheel or a pinch zooms; the middle button or two fingers pan.</p></details>`;
  const canvas = el("paint-canvas");
  const context = canvas.getContext("2d");
  const W = 64, H = 80, EYEDROPPER = 5, SELECT = 8, draftKey = "vexo-paint-draft";
  // [name, key]; the index is the model's tool number.
  const tools = [["Pencil", "p"], ["Line", "l"], ["Rectangle", "r"], ["Filled rectangle", "b"], ["Fill", "f"],
                 ["Pick a colour", "k"], ["Replace a colour", "e"], ["Dither", "d"], ["Select", "s"]];
  const oneShot = new Set([4, 5, 6]);  // they act at the press
  const pen = { tool: 0, primary: 1, secondary: 0 };
  const view = { zoom: 0, x: 0, y: 0, width: 0, height: 0 };  // CSS pixels; zoom 0: fit at the next layout
  const cursor = { x: 32, y: 40 };
  const touches = new Map();
  // ms: [a pointer move's handling, from its time stamp] to its pixels drawn; from then to the next
  // frame's start; an undo drawn.
  const figures = { moves: [], frames: [], undo: [] };
  const small = document.createElement("canvas");
  small.width = W;
  small.height = H;
  const smallContext = small.getContext("2d");
  const image = smallContext.createImageData(W, H);
  const words = new Uint32Array(image.data.buffer);
  let colours = null, lookup = null, record = 0, chosen = 1, state = {};
  let penDown = false, stroke = null, pinch = null, pan = null, wheel = 0;
  let reference = null, referenceOwn = false, unopened = "";

  const call = (name, ...args) => Module["_vexo_studio_paint_" + name](Module.vexoStudio, ...args);
  function withStrings(strings, use) {
    const pointers = strings.map(text => allocateUTF8(text));
    try {
      return use(...pointers);
    } finally {
      pointers.forEach(pointer => Module._free(pointer));
    }
  }
  const json = pointer => JSON.parse(UTF8ToString(pointer));
  const clamp = (value, low, high) => Math.max(low, Math.min(high, value));
  const mirrors = () => (el("paint-mirror-v").checked ? 1 : 0) | (el("paint-mirror-h").checked ? 2 : 0);

  // ------------------------------------------------------------ the canvas

  function layout() {
    const ratio = window.devicePixelRatio || 1;
    view.width = canvas.clientWidth;
    view.height = canvas.clientHeight;
    canvas.width = view.width * ratio;
    canvas.height = view.height * ratio;
    if (!view.zoom) fit();
    else clampView();
    draw();
  }

  function fit() {
    view.zoom = clamp(Math.floor(Math.min(view.width / W, view.height / H)), 4, 16);
    view.x = Math.round((view.width - W * view.zoom) / 2);
    view.y = Math.round((view.height - H * view.zoom) / 2);
    clampView();
  }

  // The portrait covers the canvas where it is larger, and lies inside it where smaller.
  function clampView() {
    const width = W * view.zoom, height = H * view.zoom;
    view.x = clamp(view.x, Math.min(0, view.width - width), Math.max(0, view.width - width));
    view.y = clamp(view.y, Math.min(0, view.height - height), Math.max(0, view.height - height));
    el("paint-zoom").textContent = ` ${view.zoom} × `;
  }

  // Zoomed to `zoom`, keeping the pixel under (x, y) of the canvas where it is.
  function zoomAt(zoom, x = view.width / 2, y = view.height / 2, from = view) {
    const px = (x - from.x) / from.zoom, py = (y - from.y) / from.zoom;
    view.zoom = clamp(Math.round(zoom), 4, 16);
    view.x = Math.round(x - px * view.zoom);
    view.y = Math.round(y - py * view.zoom);
    clampView();
    draw();
  }

  function drawReference(x, y, width, height) {
    // Placed as the import panel's fit places the picture.
    const pad = el("fit") && el("fit").value === "pad", place = el("crop-place") ? el("crop-place").value : "centre";
    const scale = (pad ? Math.min : Math.max)(width / reference.width, height / reference.height);
    const w = reference.width * scale, h = reference.height * scale;
    const ax = pad ? 0.5 : { left: 0, right: 1 }[place] ?? 0.5, ay = pad ? 0.5 : { top: 0, bottom: 1 }[place] ?? 0.5;
    context.save();
    context.beginPath();
    context.rect(x, y, width, height);
    context.clip();
    context.globalAlpha = el("paint-opacity").value / 100;
    context.imageSmoothingEnabled = true;
    context.drawImage(reference, x + (width - w) * ax, y + (height - h) * ay, w, h);
    context.restore();
  }

  // A picture as the reference, decoded and scaled to no more than the
  // panel shows of it at its largest zoom in a worker of the panel's own: on
  // the page's thread a photo of many megapixels would hold the page up, and
  // every stroke's frame after it. The newest picture asked for wins.
  const scaler = { worker: null, asked: 0, waiting: new Map() };
  function referenceOf(blob) {
    const ratio = window.devicePixelRatio || 1, most = [W * 16 * ratio, H * 16 * ratio];
    if (typeof Worker !== "function") return createImageBitmap(blob);
    if (!scaler.worker) {
      const code = `onmessage = async event => {
        const { id, blob, most } = event.data;
        try {
          const whole = await createImageBitmap(blob);
          const scale = Math.min(1, Math.max(most[0] / whole.width, most[1] / whole.height));
          const bitmap = scale === 1 ? whole : await createImageBitmap(whole, {
            resizeWidth: Math.max(1, Math.round(whole.width * scale)),
            resizeHeight: Math.max(1, Math.round(whole.height * scale)), resizeQuality: "high" });
          if (bitmap !== whole) whole.close();
          postMessage({ id, bitmap }, [bitmap]);
        } catch (error) {
          postMessage({ id, error: String(error) });
        }
      };`;
      scaler.worker = new Worker(URL.createObjectURL(new Blob([code], { type: "text/javascript" })));
      scaler.worker.onmessage = ({ data }) => {
        const answer = scaler.waiting.get(data.id);
        scaler.waiting.delete(data.id);
        if (data.id !== scaler.asked) data.bitmap?.close();
        else if (data.error) answer.reject(new Error(data.error));
        else answer.resolve(data.bitmap);
      };
    }
    const id = ++scaler.asked;
    return new Promise((resolve, reject) => {
      scaler.waiting.set(id, { resolve, reject });
      scaler.worker.postMessage({ id, blob, most });
    });
  }

  // A frame around a box: black under yellow (the cursor) or dashed white (the selection).
  function outline(x, y, width, height, colour) {
    context.lineWidth = 2;
    context.strokeStyle = "#000";
    context.strokeRect(x + 1, y + 1, width - 2, height - 2);
    context.strokeStyle = colour;
    context.setLineDash(colour === "#fff" ? [4, 4] : []);
    context.strokeRect(x + 1, y + 1, width - 2, height - 2);
    context.setLineDash([]);
  }

  function draw() {
    const ratio = window.devicePixelRatio || 1;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = "#181818";
    context.fillRect(0, 0, view.width, view.height);
    if (!record) return;
    const at = call("pixels");
    const pixels = HEAPU8.subarray(at, at + W * H);
    for (let i = 0; i < W * H; ++i) words[i] = lookup[pixels[i]];
    smallContext.putImageData(image, 0, 0);
    const z = view.zoom, x0 = view.x, y0 = view.y;
    context.imageSmoothingEnabled = false;
    context.drawImage(small, x0, y0, W * z, H * z);
    if (reference && el("paint-opacity").value > 0) drawReference(x0, y0, W * z, H * z);
    context.beginPath();
    if (el("paint-grid").checked) {
      for (let i = 1; i < W; ++i) { context.moveTo(x0 + i * z + 0.5, y0); context.lineTo(x0 + i * z + 0.5, y0 + H * z); }
      for (let i = 1; i < H; ++i) { context.moveTo(x0, y0 + i * z + 0.5); context.lineTo(x0 + W * z, y0 + i * z + 0.5); }
    }
    context.strokeStyle = "rgba(128, 128, 128, 0.5)";
    context.lineWidth = 1;
    context.stroke();
    const axes = mirrors();
    context.fillStyle = "#f5f";
    if (axes & 1) context.fillRect(x0 + W / 2 * z - 1, y0, 2, H * z);
    if (axes & 2) context.fillRect(x0, y0 + H / 2 * z - 1, W * z, 2);
    if (state.selection) {
      const [sx, sy, sw, sh] = state.selection;
      outline(x0 + sx * z, y0 + sy * z, sw * z, sh * z, "#fff");
    }
    if (document.activeElement === canvas) outline(x0 + cursor.x * z - 2, y0 + cursor.y * z - 2, z + 4, z + 4, "#ff5");
  }

  // ------------------------------------------------------------ the model

  // The model's state (studio_paint.cpp's 13 numbers).
  function readState() {
    const at = call("state") / 4, v = HEAP32.subarray(at, at + 13);
    state = { record: v[0], strokes: v[1], undo: v[2], redo: v[3], changed: v[4], differs: v[5], clipboard: v[6],
              selection: v[7] ? [v[9], v[10], v[11], v[12], v[8]] : null };
    state.name = `record ${v[0]}, ${v[1]} stroke${v[1] === 1 ? "" : "s"}`;
  }

  function refresh() {
    if (record) readState();
    else state = {};
    el("paint-undo").disabled = !state.undo;
    el("paint-redo").disabled = !state.redo;
    for (const id of ["paint-flip-h", "paint-flip-v", "paint-copy"]) el(id).disabled = !state.selection;
    el("paint-paste").disabled = !state.clipboard;
    el("paint-write").disabled = el("paint-restart").disabled = !record;
    el("paint-write").textContent = `Write into record ${chosen}`;
    el("paint-title").textContent = record ? `Paint record ${record}` : "Paint";
    let text = unopened;
    if (record) {
      const strokes = state.name.replace(/^record \d+, /, "");
      text = state.changed ? `Record ${record}: ${strokes}, not written yet.` : `Record ${record}: as in the archive (${strokes}).`;
      if (state.differs) text += ` The archive's record ${record} changed since this painting began: Write puts the painting in its place.`;
    }
    el("paint-state").textContent = text;
    draw();
  }

  // Kept only while this tab holds the archive: a tab that let it go leaves
  // the draft to the one that took over.
  function saveDraft() {
    if (!record || !writer.held) return;
    try {
      localStorage.setItem(draftKey, UTF8ToString(call("draft")));
    } catch (error) {
      tell("The painting could not be kept in this browser's storage (" + error + "); write it to keep it.", "warning");
    }
  }

  // A step done: shown, its buttons, and kept over a reload.
  function stepped() {
    refresh();
    saveDraft();
  }

  function open(number) {
    chosen = number;
    record = 0;
    unopened = "No archive yet: try the demo archive or open your kaodata.dat.";
    if (exists(archive)) {
      const error = withStrings([archive], path => call("open", path, number));
      if (error) unopened = `Record ${number} cannot be painted: ${shownNames(UTF8ToString(error))}`;
      else record = number;
    }
    penDown = false;
    stroke = null;
    refresh();
  }

  // Where a pointer is on the canvas's drawing, in CSS pixels.
  function local(event) {
    const box = canvas.getBoundingClientRect();
    return { x: event.clientX - box.left - canvas.clientLeft, y: event.clientY - box.top - canvas.clientTop };
  }

  function pixelOf(event) {
    const at = local(event);
    return { x: Math.floor((at.x - view.x) / view.zoom), y: Math.floor((at.y - view.y) / view.zoom) };
  }

  function showUnder(at) {
    const inside = record && at.x >= 0 && at.y >= 0 && at.x < W && at.y < H;
    const under = inside ? `(${at.x}, ${at.y}) ${colours[HEAPU8[call("pixels") + at.y * W + at.x]][0]}; ` : "";
    el("paint-under").textContent = `${under}primary ${colours[pen.primary][0]}, secondary ${colours[pen.secondary][0]}`;
  }

  function pick(at, second) {
    if (at.x < 0 || at.y < 0 || at.x >= W || at.y >= H) return;
    setColour(HEAPU8[call("pixels") + at.y * W + at.x], second);
  }

  function press(at, second) {
    if (pen.tool === EYEDROPPER) { pick(at, second); return false; }
    call("press", pen.tool, at.x, at.y, second ? 1 : 0, pen.primary, pen.secondary, mirrors(),
         Number(el("paint-dither").value));
    if (oneShot.has(pen.tool)) {
      call("release");
      stepped();
      return false;
    }
    refresh();
    return true;
  }

  function release() {
    call("release");
    stepped();
  }

  function undo(redo = false) {
    if (!record) return;
    const started = performance.now();
    penDown = false;
    stroke = null;
    if (call(redo ? "redo" : "undo")) {
      refresh();
      figures.undo.push(performance.now() - started);
      saveDraft();
    }
  }

  function selection(operation) {
    if (record && call("selection", operation, pen.secondary)) stepped();
  }

  // --------------------------------------------------------- pointer input

  canvas.addEventListener("pointerdown", event => {
    if (!record) return;
    canvas.focus({ preventScroll: true });
    event.preventDefault();
    canvas.setPointerCapture(event.pointerId);
    if (event.pointerType === "touch") {
      touches.set(event.pointerId, local(event));
      if (touches.size === 2) {
        // A second finger: no stroke after all, but a pinch and a pan.
        if (stroke) { call("cancel"); stroke = null; refresh(); }
        const [a, b] = [...touches.values()];
        pinch = { distance: Math.hypot(a.x - b.x, a.y - b.y) || 1, x: (a.x + b.x) / 2, y: (a.y + b.y) / 2,
                  from: { ...view } };
      }
      if (touches.size > 1) return;
    }
    if (event.button === 1) {
      pan = { id: event.pointerId, x: event.clientX, y: event.clientY, from: { ...view } };
      return;
    }
    if (event.button !== 0 && event.button !== 2 && event.button !== 5) return;
    if (penDown) { penDown = false; release(); }
    if (stroke) release();
    const at = pixelOf(event);
    if (at.x >= 0 && at.y >= 0 && at.x < W && at.y < H) Object.assign(cursor, at);
    if (press(at, event.button !== 0)) stroke = { id: event.pointerId };
  });

  canvas.addEventListener("pointermove", event => {
    if (touches.has(event.pointerId)) {
      touches.set(event.pointerId, local(event));
      if (pinch) {
        const [a, b] = [...touches.values()];
        const distance = Math.hypot(a.x - b.x, a.y - b.y);
        zoomAt(pinch.from.zoom * distance / pinch.distance, pinch.x, pinch.y, pinch.from);
        view.x += Math.round((a.x + b.x) / 2 - pinch.x);
        view.y += Math.round((a.y + b.y) / 2 - pinch.y);
        clampView();
        draw();
        return;
      }
    }
    if (pan && pan.id === event.pointerId) {
      view.x = pan.from.x + event.clientX - pan.x;
      view.y = pan.from.y + event.clientY - pan.y;
      clampView();
      draw();
      return;
    }
    if (!record) return;
    showUnder(pixelOf(event));
    if (!raw) strokeMove(event);
  });
  // Where the browser has them, raw moves paint as they come, not held for the next frame.
  const raw = "onpointerrawupdate" in window;
  canvas.addEventListener("pointerrawupdate", strokeMove);

  function strokeMove(event) {
    if (!stroke || stroke.id !== event.pointerId) return;
    const begun = performance.now();
    let changed = 0;
    const each = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
    for (const one of each.length ? each : [event]) {
      const at = pixelOf(one);
      changed |= call("drag", at.x, at.y);
    }
    if (!changed) return;
    if (pen.tool === SELECT) readState();
    draw();
    const drawn = performance.now();
    figures.moves.push([drawn - begun, drawn - event.timeStamp]);
    requestAnimationFrame(() => figures.frames.push(performance.now() - drawn));
    if (figures.moves.length > 2000) figures.moves.splice(0, 1000), figures.frames.splice(0, 1000);
  }

  function pointerEnd(event) {
    touches.delete(event.pointerId);
    if (touches.size < 2) pinch = null;
    if (pan && pan.id === event.pointerId) pan = null;
    if (!stroke || stroke.id !== event.pointerId) return;
    stroke = null;
    if (event.type === "pointercancel") {
      call("cancel");
      refresh();
    } else {
      release();
    }
  }
  canvas.addEventListener("pointerup", pointerEnd);
  canvas.addEventListener("pointercancel", pointerEnd);
  canvas.addEventListener("contextmenu", event => event.preventDefault());
  canvas.addEventListener("wheel", event => {
    event.preventDefault();
    wheel += event.deltaMode ? event.deltaY * 40 : event.deltaY;
    const steps = Math.trunc(wheel / 60);
    if (!steps) return;
    wheel -= steps * 60;
    const at = local(event);
    zoomAt(view.zoom - steps, at.x, at.y);
  }, { passive: false });
  canvas.addEventListener("focus", draw);
  canvas.addEventListener("blur", draw);

  // ------------------------------------------------------------ keys

  function moveCursor(dx, dy) {
    cursor.x = clamp(cursor.x + dx, 0, W - 1);
    cursor.y = clamp(cursor.y + dy, 0, H - 1);
    // The view follows the cursor.
    const z = view.zoom;
    if (view.x + cursor.x * z < 0) view.x = -cursor.x * z;
    if (view.x + (cursor.x + 1) * z > view.width) view.x = view.width - (cursor.x + 1) * z;
    if (view.y + cursor.y * z < 0) view.y = -cursor.y * z;
    if (view.y + (cursor.y + 1) * z > view.height) view.y = view.height - (cursor.y + 1) * z;
    clampView();
    if (penDown && call("drag", cursor.x, cursor.y) && pen.tool === SELECT) readState();
    showUnder(cursor);
    draw();
  }

  function canvasKey(event) {
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const digit = /^(Digit|Numpad)([1-8])$/.exec(event.code);
    const key = event.key.toLowerCase();
    const tool = tools.findIndex(entry => entry[1] === key);
    if (event.key in moves) {
      const [dx, dy] = moves[event.key], by = event.shiftKey ? 8 : 1;
      moveCursor(dx * by, dy * by);
    } else if (event.key === " " || event.key === "Enter") {
      if (penDown) {
        penDown = false;
        release();
      } else {
        penDown = press(cursor, event.shiftKey);
      }
    } else if (event.key === "Escape") {
      if (penDown) { penDown = false; call("cancel"); refresh(); } else { call("selection", 5, 0); refresh(); }
    } else if (digit) {
      setColour(Number(digit[2]) - 1, event.shiftKey);
    } else if (event.key === "Delete" || event.key === "Backspace") {
      selection(4);
    } else if (tool >= 0 && !event.shiftKey) {
      setTool(tool);
    } else if (key === "x") {
      [pen.primary, pen.secondary] = [pen.secondary, pen.primary];
      showPalette();
    } else if (key === "m" || key === "n") {
      const box = el(key === "m" ? "paint-mirror-v" : "paint-mirror-h");
      box.checked = !box.checked;
      draw();
    } else if (key === "g") {
      el("paint-grid").checked = !el("paint-grid").checked;
      draw();
    } else if (key === "h" || key === "v") {
      selection(key === "h" ? 0 : 1);
    } else if (event.key === "+" || event.key === "=" || event.key === "-") {
      zoomAt(view.zoom + (event.key === "-" ? -1 : 1));
    } else if (event.key === "0") {
      fit();
      draw();
    } else {
      return;
    }
    event.preventDefault();
  }

  el("paint-panel").addEventListener("keydown", event => {
    if (!record) return;
    if ((event.ctrlKey || event.metaKey) && !event.altKey) {
      const key = event.key.toLowerCase();
      if (key === "z") undo(event.shiftKey);
      else if (key === "y") undo(true);
      else if (key === "c" && event.target === canvas) selection(2);
      else if (key === "v" && event.target === canvas) selection(3);
      else return;
      event.preventDefault();
      return;
    }
    if (event.target === canvas && !event.altKey) canvasKey(event);
  });

  // ------------------------------------------------------ palette and tools

  function setColour(colour, second) {
    pen[second ? "secondary" : "primary"] = colour;
    showPalette();
  }

  function showPalette() {
    el("paint-palette").querySelectorAll("button").forEach((button, i) => {
      button.dataset.role = i === pen.primary ? "primary" : i === pen.secondary ? "secondary" : "";
      button.setAttribute("aria-pressed", String(i === pen.primary));
    });
    showUnder(cursor);
  }

  function setTool(tool) {
    pen.tool = tool;
    el("paint-tools").querySelectorAll("button").forEach((button, i) => button.setAttribute("aria-pressed", String(i === tool)));
  }

  function build() {
    const rgb = HEAP32.subarray(call("colours") / 4, call("colours") / 4 + 8);
    colours = facts.colours.map((name, i) => [name, "#" + rgb[i].toString(16).padStart(6, "0")]);
    // RGBA in memory order, read as one little-endian word.
    lookup = new Uint32Array([...rgb].map(v => (0xFF000000 | (v & 0xFF) << 16 | (v & 0xFF00) | v >> 16) >>> 0));
    tools.forEach(([name, key], i) => {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = name;
      button.title = `${name} (${key.toUpperCase()})`;
      button.dataset.tool = i;
      button.addEventListener("click", () => { setTool(i); canvas.focus({ preventScroll: true }); });
      el("paint-tools").append(button);
    });
    colours.forEach(([name, hex], i) => {
      const button = document.createElement("button");
      button.type = "button";
      button.style.background = hex;
      button.title = `${name} (${i + 1})`;
      button.setAttribute("aria-label", name);
      button.addEventListener("click", event => setColour(i, event.shiftKey));
      button.addEventListener("contextmenu", event => { event.preventDefault(); setColour(i, true); });
      el("paint-palette").append(button);
    });
    for (let level = 2; level <= 14; level += 2) {
      const option = new Option(`${level * 100 / 16}% primary`, level);
      el("paint-dither").append(option);
    }
    el("paint-dither").value = 8;
    setTool(0);
    showPalette();
    el("paint-undo").addEventListener("click", () => undo());
    el("paint-redo").addEventListener("click", () => undo(true));
    el("paint-zoom-in").addEventListener("click", () => zoomAt(view.zoom + 1));
    el("paint-zoom-out").addEventListener("click", () => zoomAt(view.zoom - 1));
    el("paint-fit").addEventListener("click", () => { fit(); draw(); });
    [["paint-flip-h", 0], ["paint-flip-v", 1], ["paint-copy", 2], ["paint-paste", 3]].forEach(([id, operation]) =>
      el(id).addEventListener("click", () => selection(operation)));
    for (const id of ["paint-grid", "paint-mirror-v", "paint-mirror-h", "paint-opacity"]) el(id).addEventListener("input", draw);
    el("paint-reference").addEventListener("change", async event => {
      const file = event.target.files[0];
      if (!file) return;
      try {
        const picture = await referenceOf(file);
        reference?.close();
        reference = picture;
        referenceOwn = true;
      } catch (error) {
        tell(`${file.name}: the browser cannot show it as a reference`, "error");
      }
      draw();
    });
    el("paint-restart").addEventListener("click", () => {
      if (!record) return;
      const error = withStrings([archive], path => call("restart", path));
      if (error) tell(shownNames(UTF8ToString(error)), "error");
      stepped();
    });
    el("paint-write").addEventListener("click", write);
    try {
      const draft = localStorage.getItem(draftKey);
      if (draft) withStrings([draft], text => call("resume", text));
    } catch (error) { /* no storage: nothing kept */ }
    window.addEventListener("resize", layout);
    window.addEventListener("pagehide", saveDraft);
  }

  // ------------------------------------------------------------ write

  async function write() {
    if (!record) return;
    // As for the tool's writes: the browser's storage is stored afterwards, not flushed inside the call.
    const sync = IDBFS.syncfs;
    IDBFS.syncfs = undefined;
    let result;
    try {
      result = withStrings([archive], path => json(call("write", path)));
    } finally {
      IDBFS.syncfs = sync;
    }
    if (result.refused || result.error) {
      tell(shownNames(result.refused || result.error), "error");
    } else if (result.unchanged) {
      tell("");
      say(`Record ${record} holds this painting already: nothing written`);
    } else {
      tell("");
      say(`Painted record ${record} written (${result.name}, ${result.pixels} pixels)`);
      await store(`record ${record}, painted (${result.name.replace(/^record \d+, /, "")})`);
      refreshAll();
    }
    stepped();
  }

  // ------------------------------------------------- the studio's calls

  let built = false;
  function ready() {
    if (!built && typeof Module._vexo_studio_paint_colours === "function") {
      built = true;
      build();
      layout();
    }
    return built;
  }

  return {
    // The gallery chose a record; the archive changed (a write, an undo, another archive opened).
    recordChosen: number => { if (ready()) open(number); },
    archiveChanged: () => { if (ready()) open(chosen); },
    // The picture given to the import panel: the reference, unless one was chosen here.
    pictureChosen: async path => {
      if (referenceOwn || !ready()) return;
      try {
        const picture = await referenceOf(new Blob([FS.readFile(path)]));
        reference?.close();
        reference = picture;
      } catch (error) {
        reference?.close();
        reference = null;  // a format the browser cannot show
      }
      draw();
    },
    // For the tests: where a pixel's centre is on the page, the colours, the figures.
    clientPoint: (x, y) => {
      const box = canvas.getBoundingClientRect();
      return { x: box.left + canvas.clientLeft + view.x + (x + 0.5) * view.zoom,
               y: box.top + canvas.clientTop + view.y + (y + 0.5) * view.zoom };
    },
    pixels: () => (record ? Array.from(HEAPU8.subarray(call("pixels"), call("pixels") + W * H)) : null),
    state: () => state,
    view: () => ({ ...view }),
    referenceSize: () => (reference ? [reference.width, reference.height] : null),
    pen,
    figures,
  };
})();
