"use strict";
// The import panel's preview, off the page's thread: the page's own program
// (vexo.js, vexo.wasm: no second copy to download) loaded into this worker
// without its editor, with a studio of its own. It keeps the picture it is
// given and converts it at each request exactly as import converts it
// (platforms/browser/studio.cpp: vexo_studio_load_picture, vexo_studio_preview),
// so a large picture takes its time here while the page goes on.
//
// Messages in: {type: "picture", name, shown, bytes} and {type: "preview",
// name, fit, dither, background, tone, face, scale}; out: the same type with
// {width, height, ms} or {rgba, width, height, warnings, face}, or {error}.
let studio = 0;
const waiting = [];

var Module = {
  noInitialRun: true,
  print: text => console.log(text),
  printErr: text => console.error(text),
  onRuntimeInitialized: () => {
    studio = Module._vexo_studio_new();
    // The picture is named as the user gave it, in messages too.
    FS.mkdir("/in");
    FS.chdir("/in");
    while (waiting.length) answer(waiting.shift());
  },
};

function call(strings, run) {
  const pointers = strings.map(text => allocateUTF8(text));
  try {
    return JSON.parse(UTF8ToString(run(...pointers)));
  } finally {
    pointers.forEach(pointer => Module._free(pointer));
  }
}

function answer(message) {
  const started = performance.now();
  if (message.type === "picture") {
    for (const name of FS.readdir("/in")) if (name !== "." && name !== "..") FS.unlink("/in/" + name);
    FS.writeFile(message.name, message.bytes);
    const result = call([message.name], file => Module._vexo_studio_load_picture(studio, file));
    postMessage({ type: "picture", name: message.name, shown: message.shown, ...result,
                  ms: performance.now() - started });
    return;
  }
  const result = call([message.fit, message.dither, message.background, message.tone, message.face || ""],
                      (...words) => Module._vexo_studio_preview(studio, ...words, message.scale));
  if (result.error) {
    postMessage({ type: "preview", name: message.name, error: result.error });
    return;
  }
  const rgba = HEAPU8.slice(result.rgba, result.rgba + result.width * result.height * 4).buffer;
  postMessage({ type: "preview", name: message.name, rgba, width: result.width, height: result.height,
                warnings: result.warnings, face: result.face, ms: performance.now() - started }, [rgba]);
}

onmessage = event => {
  if (studio) answer(event.data);
  else waiting.push(event.data);
};

importScripts("vexo.js");
