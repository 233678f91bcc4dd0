// The shell's half of the script interface, in an isolated world of the top
// frame: it reads the document's address itself and posts
// "<address>\n<document>\n<request>" to the shell. The shell fills in the
// largest request it takes and the name of the function that hands an event
// to the document.
(() => {
  const MAX_BYTES = @MAX_BYTES@;
  const handler = window.webkit.messageHandlers.kesta;
  // This document's name, drawn when it begins: events go only to the
  // document that subscribed, never to the one that replaces it.
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const DOCUMENT = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  Object.defineProperty(window, "@DELIVER@", { value: (document, detail) => {
    if (document !== DOCUMENT) return false;
    window.dispatchEvent(new CustomEvent("kesta:event", { detail }));
    return true;
  } });
  const reply = (detail) =>
    window.dispatchEvent(new CustomEvent("kesta:reply", { detail: JSON.stringify(detail) }));
  window.addEventListener("kesta:request", (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (request === null || typeof request !== "object") return;
    const id = request.id;
    const body = JSON.stringify({ cmd: request.cmd, args: request.args });
    // What the shell would refuse anyway need not cross into its process.
    if (body.length > MAX_BYTES) {
      reply({ id, ok: false, error: "invalid request: it is too large" });
      return;
    }
    handler.postMessage(window.location.href + "\n" + DOCUMENT + "\n" + body).then(
      (value) => reply({ id, ok: true, value }),
      (error) => reply({ id, ok: false,
                         error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();
