defmodule KestaReference.Router do
  @moduledoc """
  Answers one HTTP request.

  Every request must name this server in its Host header: `127.0.0.1:PORT` or
  `localhost:PORT`. Anything else is answered 403 (`host_not_allowed`), which
  keeps a page that rebinds its own host name to 127.0.0.1 from reading our
  answers. Every method other than GET and HEAD changes state and must carry
  the page token in `x-kesta-token`, or it is answered 403 (`forbidden`).
  Only then are paths routed:

    * `GET /` the page;
    * `GET /api/state` the channel's state and the recorded events;
    * `GET /api/events` the same, pushed as it changes (Server-Sent
      Events), which `KestaReference.HTTP` streams;
    * `POST /api/notify` asks the shell for a notification;
    * `POST /api/tray` asks the shell for the demo tray.
  """

  alias KestaReference.{Config, EventStore, JSON, Page, Token}

  @type headers :: %{optional(String.t()) => String.t()}
  @type response :: {100..599, [{String.t(), String.t()}], binary()}

  @typedoc "An event stream to open from the given event store, with these headers."
  @type stream :: {:event_stream, GenServer.server(), [{String.t(), String.t()}]}

  @default_title "Kesta"
  @default_body "Hello from the reference backend"

  @demo_tray %{
    "tooltip" => "Kesta",
    "items" => [
      %{"id" => "open", "label" => "Open Kesta"},
      %{"id" => "hello", "label" => "Say hello"},
      %{"id" => "quit", "label" => "Quit Kesta"}
    ]
  }

  @common_headers [
    {"cache-control", "no-store"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "no-referrer"}
  ]

  @doc """
  Answers `method` on `path`; header names in `headers` are in lower case.
  """
  @spec handle(String.t(), String.t(), headers(), binary(), Config.t()) :: response() | stream()
  def handle(method, path, headers, body, %Config{} = config) do
    cond do
      not our_host?(Map.get(headers, "host"), config.port) ->
        error(403, "host_not_allowed")

      method not in ["GET", "HEAD"] and
          not Token.valid?(config.token, Map.get(headers, Token.header())) ->
        error(403, "forbidden")

      true ->
        route(method, path, body, config)
    end
  end

  defp our_host?(host, port) when is_binary(host) do
    String.downcase(host, :ascii) in ["127.0.0.1:#{port}", "localhost:#{port}"]
  end

  defp our_host?(_host, _port), do: false

  defp route(method, "/", _body, config) when method in ["GET", "HEAD"] do
    headers = [
      {"content-type", "text/html; charset=utf-8"},
      {"content-security-policy", Page.content_security_policy()},
      {"x-frame-options", "DENY"}
      | @common_headers
    ]

    {200, headers, Page.render(config.port, config.token, config.greeting)}
  end

  defp route("GET", "/api/events", _body, config) do
    headers = [{"content-type", "text/event-stream"} | @common_headers]
    {:event_stream, config.store, headers}
  end

  defp route(method, "/api/state", _body, config) when method in ["GET", "HEAD"] do
    %{connected: connected, events: events} = EventStore.snapshot(config.store)
    %{heartbeats: heartbeats} = KestaShell.status(server: config.shell)
    json(200, %{channel: %{connected: connected, heartbeats: heartbeats}, events: events})
  end

  defp route("POST", "/api/notify", body, config) do
    with {:ok, fields} <- object(body),
         {:ok, title} <- text(fields, "title", @default_title),
         {:ok, text} <- text(fields, "body", @default_body) do
      command_answer(KestaShell.notify(title, text, server: config.shell))
    else
      {:error, reason} -> error(400, reason)
    end
  end

  defp route("POST", "/api/tray", _body, config) do
    command_answer(KestaShell.set_tray(@demo_tray, server: config.shell))
  end

  defp route(_method, path, _body, _config) when path in ["/", "/api/state"] do
    method_not_allowed("GET, HEAD")
  end

  defp route(_method, "/api/events", _body, _config), do: method_not_allowed("GET")

  defp route(_method, path, _body, _config) when path in ["/api/notify", "/api/tray"] do
    method_not_allowed("POST")
  end

  defp route(_method, _path, _body, _config), do: error(404, "not_found")

  # An empty body takes every default.
  defp object(""), do: {:ok, %{}}

  defp object(body) do
    case JSON.decode(body) do
      {:ok, fields} when is_map(fields) -> {:ok, fields}
      {:ok, _other} -> {:error, "body_not_an_object"}
      {:error, :invalid_json} -> {:error, "invalid_json"}
    end
  end

  defp text(fields, key, default) do
    case Map.get(fields, key) do
      nil -> {:ok, default}
      value when is_binary(value) -> {:ok, value}
      _other -> {:error, "#{key}_not_a_string"}
    end
  end

  defp command_answer(:ok), do: json(200, %{ok: true})
  defp command_answer({:error, :not_connected}), do: error(409, "not_connected")
  defp command_answer({:error, {:invalid_payload, _reason}}), do: error(422, "invalid_payload")

  defp method_not_allowed(allow) do
    {status, headers, body} = error(405, "method_not_allowed")
    {status, [{"allow", allow} | headers], body}
  end

  defp error(status, reason), do: json(status, %{error: reason})

  defp json(status, term) do
    {status, [{"content-type", "application/json"} | @common_headers], JSON.encode!(term)}
  end
end
