defmodule KestaReference.HTTP do
  @moduledoc """
  The HTTP server: the channel library's endpoint (`KestaShell.HTTP`, an
  inets httpd on 127.0.0.1) with this module as its handler. Each request
  is answered by `KestaReference.Router`; the event stream is written here.
  """

  alias KestaReference.{Config, EventStore, JSON, Output, Router}

  @behaviour KestaShell.HTTP

  # Request bodies are small JSON objects; anything larger is refused by
  # httpd itself with 413.
  @max_body_bytes 64 * 1024

  # An idle event stream carries a comment this often, so that a page that
  # went away without closing its connection is noticed by the failed write.
  @keep_alive_ms 15_000

  @doc false
  @spec child_spec(Config.t()) :: Supervisor.child_spec()
  def child_spec(%Config{} = config) do
    %{id: __MODULE__, start: {__MODULE__, :start_link, [config]}, type: :supervisor}
  end

  @doc """
  Starts the server (`KestaShell.HTTP`), linked to the caller, and prints
  the address once it listens.
  """
  @spec start_link(Config.t()) :: {:ok, pid()} | {:error, term()}
  def start_link(%Config{port: port} = config) do
    Process.sleep(config.listen_delay_ms)

    opts = [
      port: port,
      handler: {__MODULE__, config},
      max_body_bytes: @max_body_bytes,
      # The router answers a foreign Host itself, in JSON like its other
      # refusals.
      check_host: false
    ]

    with {:ok, pid} <- KestaShell.HTTP.start_link(opts) do
      Output.say("[backend] listening on http://127.0.0.1:#{port}")
      {:ok, pid}
    end
  end

  @impl KestaShell.HTTP
  def handle_request(request, config) do
    %{method: method, path: path, headers: headers, body: body} = request

    case Router.handle(method, path, headers, body, config) do
      {:event_stream, store, response_headers} ->
        {:raw, &stream_events(&1, store, response_headers)}

      {_status, _headers, _body} = response ->
        response
    end
  end

  # Server-Sent Events: the answer's head, the store's snapshot, then each
  # change as the store reports it, for as long as the page keeps the
  # connection open. It runs in the connection's own process (httpd's
  # request handler), which stays here meanwhile, and writes straight to the
  # connection's socket. The connection ends with the stream.
  defp stream_events(socket, store, headers) do
    snapshot = EventStore.listen(store)

    head = [
      "HTTP/1.1 200 OK\r\n",
      Enum.map([{"connection", "close"} | headers], fn {k, v} -> [k, ": ", v, "\r\n"] end),
      "\r\n"
    ]

    first =
      event("snapshot", %{channel: %{connected: snapshot.connected}, events: snapshot.events})

    if :gen_tcp.send(socket, [head, first]) == :ok do
      # Told when the page closes its end.
      _ = :inet.setopts(socket, active: :once)
      relay(socket)
    end
  end

  # The stream runs inside httpd's request handler, which traps exits: the
  # shutdown its supervisor sends when the server stops arrives here as a
  # message, which this loop would never take. The stream ends, and the
  # message goes back to the handler's own mailbox, whose loop ends the
  # process with it once the stream has returned (an exit raised here
  # would be caught by httpd and turned into an answer). Otherwise the
  # supervisor would wait out its grace period and kill the handler, and
  # the backend's stop on SIGTERM with a page open would take a second.
  defp relay(socket) do
    message =
      receive do
        {EventStore, {:event, shell_event}} -> event("shell_event", shell_event)
        {EventStore, {:channel, connected}} -> event("channel", %{connected: connected})
        {:tcp, ^socket, _ignored} -> :more
        {:tcp_closed, ^socket} -> :closed
        {:tcp_error, ^socket, _reason} -> :closed
        {:EXIT, from, _reason} = exit when is_pid(from) -> {:exit, exit}
      after
        @keep_alive_ms -> ": still here\n\n"
      end

    case message do
      :closed ->
        :ok

      {:exit, exit} ->
        send(self(), exit)
        :ok

      :more ->
        _ = :inet.setopts(socket, active: :once)
        relay(socket)

      data ->
        if :gen_tcp.send(socket, data) == :ok, do: relay(socket), else: :ok
    end
  end

  # One event of the stream; compact JSON holds no line break.
  defp event(name, data), do: ["event: ", name, "\ndata: ", JSON.encode!(data), "\n\n"]
end
