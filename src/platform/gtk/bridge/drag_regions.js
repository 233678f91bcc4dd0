// Drag areas: the element pressed must carry the marker itself, so that a
// button inside a title bar stays a button. The shell fills in the marker's
// name as a JSON string.
(() => {
  const marker = @MARKER@;
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.hasAttribute(marker)) return;
    const cmd = event.detail === 2 ? "window:internal_toggle_maximize" : "window:start_dragging";
    window.__KESTA__.invoke(cmd).catch(() => {});
  }, true);
})();
