defmodule KestaReference.Page do
  @moduledoc """
  The page at `/`: a title bar the window can be dragged by, the greeting
  (`KESTA_GREETING`), the two demo buttons, the channel's state and
  the events the shell sent, which the server pushes to it as they come
  (Server-Sent Events from `/api/events`).

  Everything is inline and the content security policy allows exactly this
  style and this script (by their hashes), requests to our own origin and
  nothing else.
  """

  @style ~S"""
  :root {
    color-scheme: dark;
    --bg: oklch(0.13 0.008 70);
    --text: oklch(0.96 0.012 70);
    --muted: oklch(0.72 0.010 70);
    --dim: oklch(0.56 0.009 70);
    --raised: oklch(0.19 0.009 70);
    --line: oklch(0.23 0.009 70);
    --live: oklch(0.80 0.11 150);
    --wait: oklch(0.80 0.10 75);
    --fault: oklch(0.72 0.13 30);
  }
  * { box-sizing: border-box; border-radius: 0; }
  html, body { height: 100%; }
  body {
    margin: 0; display: flex; flex-direction: column;
    background: var(--bg); color: var(--text);
    font: 13px/1.6 ui-monospace, SFMono-Regular, Menlo, monospace;
    letter-spacing: 0.01em;
  }
  .bar {
    display: flex; align-items: center; gap: 1.25rem; flex: none;
    height: 46px; padding: 0 0.75rem 0 1.25rem;
    border-bottom: 1px solid var(--line);
    user-select: none; -webkit-user-select: none; cursor: default;
  }
  /* Presses on the labels and between the buttons land on the bar itself,
     the element that carries the drag attribute. */
  .bar > span, .actions { pointer-events: none; }
  .mark { font-size: 14px; letter-spacing: 0.09em; }
  .where { color: var(--dim); letter-spacing: 0.04em; }
  .actions { margin-left: auto; display: flex; gap: 0.5rem; }
  button {
    pointer-events: auto; font: inherit; letter-spacing: 0.03em;
    color: var(--text); background: var(--raised);
    border: 1px solid var(--line); padding: 0.35rem 0.85rem; cursor: pointer;
  }
  button:hover { border-color: var(--dim); }
  button:active { background: var(--bg); }
  button:focus-visible { outline: 1px solid var(--muted); outline-offset: 2px; }
  button:disabled { color: var(--dim); cursor: progress; }
  main {
    flex: 1; min-height: 0; display: grid; grid-template-columns: 19rem 1fr;
    gap: 1px; background: var(--line);
  }
  section { background: var(--bg); padding: 1.5rem 1.25rem; min-height: 0; }
  h2 {
    margin: 0 0 1.25rem; font-size: 11px; font-weight: 400;
    color: var(--dim); letter-spacing: 0.09em;
  }
  h2 small { font-size: inherit; margin-left: 0.75rem; color: var(--dim); opacity: 0.7; }
  .state {
    display: flex; align-items: center; gap: 0.65rem;
    margin: 0 0 1.5rem; padding: 0.8rem 0.9rem; background: var(--raised);
  }
  .dot { width: 8px; height: 8px; flex: none; background: var(--wait); animation: pulse 1.6s ease-in-out infinite; }
  .state[data-connected="true"] .dot { background: var(--live); animation: none; }
  .state[data-connected="lost"] .dot { background: var(--fault); }
  @keyframes pulse { 50% { opacity: 0.3; } }
  dl { margin: 0; display: grid; gap: 0.7rem; }
  dl div {
    display: flex; justify-content: space-between; gap: 1rem;
    padding-bottom: 0.55rem; border-bottom: 1px solid var(--line);
  }
  dt { color: var(--muted); }
  dd { margin: 0; text-align: right; font-variant-numeric: tabular-nums; }
  .hint { margin: 1.5rem 0 0; color: var(--dim); font-size: 12px; }
  .greeting { margin: 0 0 1.5rem; color: var(--text); font-size: 15px; overflow-wrap: anywhere; }
  .events { display: flex; flex-direction: column; }
  ol { list-style: none; margin: 0; padding: 0; overflow-y: auto; }
  li {
    display: grid; grid-template-columns: 4.5rem 12rem 1fr; gap: 1rem;
    padding: 0.5rem 0.75rem; border-bottom: 1px solid var(--line);
  }
  li.fresh { animation: arrive 1.2s ease-out; }
  @keyframes arrive { from { background: var(--raised); } }
  .seq { color: var(--dim); font-variant-numeric: tabular-nums; }
  .payload { color: var(--muted); overflow-wrap: anywhere; }
  li.error .name { color: var(--fault); }
  .empty { margin: 0; padding: 0.5rem 0.75rem; color: var(--dim); }
  """

  @script ~S"""
  "use strict";
  const token = document.querySelector('meta[name="kesta-token"]').content;
  const byId = (id) => document.getElementById(id);

  async function post(path, body) {
    try {
      const response = await fetch(path, {
        method: "POST",
        headers: { "x-kesta-token": token, "content-type": "application/json" },
        body: JSON.stringify(body),
      });
      if (response.ok) return "sent";
      const answer = await response.json().catch(() => ({}));
      if (answer.error === "not_connected") return "shell not connected";
      return "refused (" + (answer.error || response.status) + ")";
    } catch (_) {
      return "backend not answering";
    }
  }

  function action(id, label, path, body) {
    const button = byId(id);
    button.addEventListener("click", async () => {
      button.disabled = true;
      byId("last").textContent = label + ": " + (await post(path, body));
      button.disabled = false;
    });
  }

  action("notify", "notification", "/api/notify", { title: "Kesta", body: "Hello from the page" });
  action("tray", "tray", "/api/tray", {});

  function row(event, fresh) {
    const item = document.createElement("li");
    if (event.name === "error") item.classList.add("error");
    if (fresh) item.classList.add("fresh");
    const cells = [["seq", "#" + event.seq], ["name", event.name], ["payload", JSON.stringify(event.payload)]];
    for (const [name, text] of cells) {
      const cell = document.createElement("span");
      cell.className = name;
      cell.textContent = text;
      item.append(cell);
    }
    return item;
  }

  // The server pushes what changes (Server-Sent Events from /api/events): a
  // snapshot when the stream opens, which it does again after any
  // reconnection, then each event and each change of the channel.
  const events = [];
  const kept = 100;

  function showChannel(connected) {
    byId("state").dataset.connected = String(connected);
    byId("state-text").textContent = connected ? "shell connected" : "waiting for the shell";
  }

  function showEvents(fresh) {
    const newest = events.length ? events[events.length - 1].seq : 0;
    byId("count").textContent = newest.toLocaleString("en");
    const rows = events.slice().reverse().map((e) => row(e, fresh > 0 && e.seq >= fresh));
    byId("events").replaceChildren(...rows);
    byId("empty").hidden = events.length > 0;
  }

  const stream = new EventSource("/api/events");

  stream.addEventListener("snapshot", (message) => {
    const snapshot = JSON.parse(message.data);
    showChannel(snapshot.channel.connected);
    events.splice(0, events.length, ...snapshot.events);
    showEvents(0);
  });

  stream.addEventListener("shell_event", (message) => {
    const event = JSON.parse(message.data);
    events.push(event);
    if (events.length > kept) events.splice(0, events.length - kept);
    showEvents(event.seq);
  });

  stream.addEventListener("channel", (message) => {
    showChannel(JSON.parse(message.data).connected);
  });

  // The browser reconnects by itself; until then, say so.
  stream.addEventListener("error", () => {
    byId("state").dataset.connected = "lost";
    byId("state-text").textContent = "backend not answering";
  });
  """

  @csp Enum.join(
         [
           "default-src 'none'",
           "script-src 'sha256-#{Base.encode64(:crypto.hash(:sha256, @script))}'",
           "style-src 'sha256-#{Base.encode64(:crypto.hash(:sha256, @style))}'",
           "connect-src 'self'",
           "img-src 'self'",
           "base-uri 'none'",
           "form-action 'none'",
           "frame-ancestors 'none'"
         ],
         "; "
       )

  @doc "The value of the page's Content-Security-Policy header."
  @spec content_security_policy() :: String.t()
  def content_security_policy, do: @csp

  @doc """
  The page for a server on `port` whose requests must carry `token`, with
  `greeting` shown as text.
  """
  @spec render(:inet.port_number(), String.t(), String.t()) :: binary()
  def render(port, token, greeting) do
    """
    <!doctype html>
    <html lang="en">
    <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <meta name="kesta-token" content="#{escape(token)}">
    <title>Kesta</title>
    <style>#{@style}</style>
    </head>
    <body>
    <header class="bar" data-kesta-drag-region>
      <span class="mark">kesta</span>
      <span class="where">reference backend &middot; 127.0.0.1:#{port}</span>
      <div class="actions">
        <button type="button" id="notify">Send notification</button>
        <button type="button" id="tray">Show tray</button>
      </div>
    </header>
    <main>
      <section aria-labelledby="channel-title">
        <p class="greeting" id="greeting">#{escape(greeting)}</p>
        <h2 id="channel-title">channel</h2>
        <p class="state" id="state" data-connected="false"><span class="dot"></span><span id="state-text">waiting for the shell</span></p>
        <dl>
          <div><dt>events</dt><dd id="count">0</dd></div>
          <div><dt>last action</dt><dd id="last">none yet</dd></div>
        </dl>
        <p class="hint">Menu and tray choices arrive here as events. The tray's "Say hello" answers with a notification.</p>
      </section>
      <section class="events" aria-labelledby="events-title">
        <h2 id="events-title">events from the shell<small>newest first</small></h2>
        <p class="empty" id="empty">Nothing yet.</p>
        <ol id="events"></ol>
      </section>
    </main>
    <script>#{@script}</script>
    </body>
    </html>
    """
  end

  defp escape(text) do
    for <<char <- text>>, into: "" do
      case char do
        ?& -> "&amp;"
        ?< -> "&lt;"
        ?> -> "&gt;"
        ?" -> "&quot;"
        ?' -> "&#39;"
        _ -> <<char>>
      end
    end
  end
end
