// The page's half of the script interface, in the page's own world:
// `invoke` sends the request as a DOM event on the top window and waits for
// the matching reply event.
(() => {
  if (window.__KESTA__) return;
  let next = 1;
  const pending = new Map();
  // Subscription identifier to callback, for this document only.
  const listeners = new Map();
  window.addEventListener("kesta:event", (event) => {
    if (typeof event.detail !== "string") return;
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (message === null || !Array.isArray(message.ids)) return;
    for (const id of message.ids) {
      const callback = listeners.get(id);
      if (!callback) continue;
      try {
        callback({ id, event: message.event, window: message.window, payload: message.payload });
      } catch (error) {
        // One listener that throws must not keep the event from the others.
        setTimeout(() => { throw error; });
      }
    }
  });
  window.addEventListener("kesta:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    const entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(new Error(reply.error));
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent("kesta:request", {
      detail: JSON.stringify({ id, cmd, args: args === undefined ? {} : args }) }));
  });
  Object.defineProperty(window, "__KESTA__", { value: Object.freeze({
    invoke,
    // Calls `callback({id, event, window, payload})` for every `event` that
    // reaches this document, until unlisten(id) or the document's end.
    async listen(event, callback) {
      if (typeof callback !== "function") throw new TypeError("listen needs a callback function");
      const id = await invoke("event:listen", { event });
      listeners.set(id, callback);
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
      return invoke("event:unlisten", { id });
    } }) });
})();
