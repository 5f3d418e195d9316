"use strict";
// The face's box over the picture given to the import panel, with fit face:
// where the preview's conversion found the face, or its guess at the centre
// where it found none (the centre crop is then used, and the warning shown).
// Dragged with the pointer (mouse, pen or touch), resized by its corner, or
// moved with the arrow keys and resized with Shift and the arrows. Once moved
// it is the user's: each change asks for the preview again with the box as
// --face, and Write imports with the same (studio.js: conversion()).
//
// studio.js calls picture(url, width, height) for each picture given (its
// size as the program shows it), shown(face) with each preview's face (the
// answer's "face", or null to hide the box) and given() for the --face value
// ("" while the box is the program's); onChange is called at each change.
const faceBox = (() => {
  const figure = document.getElementById("face-figure");
  figure.innerHTML = '<div id="face-frame"><img id="face-picture" alt="The picture given" draggable="false">' +
    '<div id="face-box" tabindex="0" role="group" aria-roledescription="face box" aria-describedby="face-caption">' +
    '<div id="face-grip"></div></div></div><figcaption id="face-caption"></figcaption>';
  const frame = figure.querySelector("#face-frame"), image = figure.querySelector("#face-picture");
  const element = figure.querySelector("#face-box"), grip = figure.querySelector("#face-grip");
  const caption = figure.querySelector("#face-caption");
  const side = 320;  // the largest the picture is shown, in CSS pixels each way
  let size = null;   // the picture's size as shown, in its pixels
  let box = null;    // the face's box in them
  let source = "";   // "found", "guessed", or "moved" once it is the user's
  let drag = null;   // the pointer's press: where, the box then, and whether by the corner
  let showing = false;

  function draw() {
    figure.hidden = !(showing && box);
    if (figure.hidden) return;
    const percent = (value, of) => `${(100 * value / of).toFixed(3)}%`;
    Object.assign(element.style, { left: percent(box.x, size.width), top: percent(box.y, size.height),
                                   width: percent(box.width, size.width), height: percent(box.height, size.height) });
    const at = `${box.x},${box.y}, ${box.width} x ${box.height}`;
    element.dataset.box = given() || `${box.x},${box.y},${box.width},${box.height}`;
    element.dataset.source = source;
    element.setAttribute("aria-label", `The face's box, at ${at} in the picture`);
    caption.textContent = (source === "found" ? `Face found at ${at}` : source === "guessed"
      ? "No face found: a guess at the centre (the centre crop is used until it is moved)"
      : `Face given at ${at}`) + ". Drag it or its corner; arrow keys move it, Shift + arrows resize it.";
  }

  // The box moved or resized, kept inside the picture, at least a pixel.
  function change(next) {
    const width = Math.min(size.width, Math.max(1, Math.round(next.width)));
    const height = Math.min(size.height, Math.max(1, Math.round(next.height)));
    const x = Math.min(size.width - width, Math.max(0, Math.round(next.x)));
    const y = Math.min(size.height - height, Math.max(0, Math.round(next.y)));
    if (box && x === box.x && y === box.y && width === box.width && height === box.height) return;
    box = { x, y, width, height };
    source = "moved";
    draw();
    api.onChange();
  }

  element.addEventListener("pointerdown", event => {
    if (!box || event.button !== 0) return;
    event.preventDefault();
    element.focus();
    element.setPointerCapture(event.pointerId);
    drag = { id: event.pointerId, x: event.clientX, y: event.clientY, box: { ...box }, corner: event.target === grip };
  });
  element.addEventListener("pointermove", event => {
    if (!drag || event.pointerId !== drag.id) return;
    // The pointer's travel in the picture's pixels.
    const dx = (event.clientX - drag.x) * size.width / frame.clientWidth;
    const dy = (event.clientY - drag.y) * size.height / frame.clientHeight;
    const from = drag.box;
    change(drag.corner ? { ...from, width: Math.min(from.width + dx, size.width - from.x),
                           height: Math.min(from.height + dy, size.height - from.y) }
      : { ...from, x: from.x + dx, y: from.y + dy });
  });
  for (const type of ["pointerup", "pointercancel"]) {
    element.addEventListener(type, event => { if (drag && event.pointerId === drag.id) drag = null; });
  }
  element.addEventListener("keydown", event => {
    const way = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
    if (!box || !way || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    const step = Math.max(1, Math.round(Math.max(size.width, size.height) / 100));
    const [dx, dy] = way.map(unit => unit * step);
    change(event.shiftKey ? { ...box, width: Math.min(box.width + dx, size.width - box.x),
                              height: Math.min(box.height + dy, size.height - box.y) }
      : { ...box, x: box.x + dx, y: box.y + dy });
  });

  function given() { return source === "moved" ? `${box.x},${box.y},${box.width},${box.height}` : ""; }

  const api = {
    onChange: () => {},
    picture(url, width, height) {
      if (image.src) URL.revokeObjectURL(image.src);
      image.src = url;
      size = { width, height };
      const scale = Math.min(side / width, side / height);
      frame.style.width = Math.max(1, Math.round(width * scale)) + "px";
      frame.style.height = Math.max(1, Math.round(height * scale)) + "px";
      box = null;
      source = "";
      draw();
    },
    shown(face) {
      // A box the user moved stays theirs (hidden while the fit is another);
      // the program's follows each answer.
      showing = !!face && !!size;
      if (showing && source !== "moved") {
        box = { x: face.x, y: face.y, width: face.width, height: face.height };
        source = face.source;
      }
      draw();
    },
    given: () => box ? given() : "",
  };
  return api;
})();
