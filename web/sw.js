"use strict";
// Keeps the page for use with no network: every file of it is cached at
// install and served from the cache first. The build writes the digest of
// the page's files into the cache's name, so a new build is a new cache and
// the old one goes once the new one is active. It sends nothing anywhere.
const cacheName = "vexo-@DIGEST@";
const files = ["./", "index.html", "studio.js", "face_box.js", "preview.js", "served.js", "studio.css", "paint.js",
               "paint.css", "vexo.js", "vexo.wasm", "manifest.webmanifest", "vexo-128.png", "vexo-192.png", "vexo-512.png"];

self.addEventListener("install", event => {
  event.waitUntil(caches.open(cacheName).then(cache => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", event => {
  event.waitUntil(caches.keys()
    .then(names => Promise.all(names.filter(name => name !== cacheName).map(name => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", event => {
  if (event.request.method !== "GET") return;
  event.respondWith(caches.open(cacheName)
    .then(cache => cache.match(event.request, { ignoreSearch: true }))
    .then(hit => hit || fetch(event.request)));
});
