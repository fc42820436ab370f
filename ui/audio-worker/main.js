// Entry point of the audio level analysis worker. The analysis itself is not built yet; until
// then every request is answered with an error message, so a caller never waits for nothing.
self.addEventListener('message', (e) => {
  self.postMessage({ id: e.data?.id ?? null, error: 'Level analysis is not available' });
});
