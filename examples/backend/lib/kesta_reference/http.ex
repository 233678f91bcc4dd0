defmodule KestaReference.HTTP do
  @moduledoc """
  The HTTP server: an inets httpd instance on 127.0.0.1, supervised as a
  child of ours, whose only module is this one. Each request is turned into
  plain binaries and answered by `KestaReference.Router`.
  """

  require Record

  Record.defrecordp(:mod, Record.extract(:mod, from_lib: "inets/include/httpd.hrl"))

  alias KestaReference.{Config, EventStore, JSON, Router}

  # Request bodies are small JSON objects; anything larger is refused by
  # httpd itself with 413.
  @max_body_bytes 64 * 1024

  # An idle event stream carries a comment this often, so that a page that
  # went away without closing its connection is noticed by the failed write.
  @keep_alive_ms 15_000

  # Works around inets' httpd (8.2 in OTP 25) accepting connections before
  # its manager process is registered, and answering a request that comes
  # in between with 500. The release runs in interactive mode, where code
  # loads on first use, and loading the manager's modules kept that window
  # open for tens of milliseconds: long enough for the shell's first
  # request, which follows its first successful connection at once. With
  # httpd's modules loaded beforehand the window lasts well under a
  # millisecond. (Found by listing the modules loaded after start-up and
  # after a few requests; a name that another OTP version lacks is skipped.)
  # It can go once httpd registers its manager before it accepts: the
  # release test "answers its first request at once" tells, without it.
  @start_modules [
    :inets,
    :httpd,
    :httpd_sup,
    :httpd_misc_sup,
    :httpd_instance_sup,
    :httpd_connection_sup,
    :httpd_acceptor_sup,
    :httpd_acceptor,
    :httpd_manager,
    :httpd_conf,
    :httpd_util,
    :http_transport
  ]

  # What answering a request loads: loaded once the port is open, while the
  # shell is still between two probes of it, so that its first request does
  # not wait for code.
  @request_modules [
    :httpd_request_handler,
    :httpd_request,
    :httpd_response,
    :httpd_socket,
    :httpd_custom,
    :http_request,
    :http_util,
    :uri_string,
    :calendar,
    :jiffy,
    KestaReference.Router,
    KestaReference.Page,
    KestaReference.JSON
  ]

  @doc false
  @spec child_spec(Config.t()) :: Supervisor.child_spec()
  def child_spec(%Config{} = config) do
    %{id: __MODULE__, start: {__MODULE__, :start_link, [config]}, type: :supervisor}
  end

  @doc false
  # What httpd's start loads, for the release's parallel load at boot.
  @spec start_modules() :: [module()]
  def start_modules, do: @start_modules

  @doc """
  Starts httpd, linked to the caller, and prints the address once it listens.
  """
  @spec start_link(Config.t()) :: {:ok, pid()} | {:error, term()}
  def start_link(%Config{port: port} = config) do
    # httpd needs an existing server root even when it serves no files, and
    # writes nothing there without log options; our own folder always exists
    # and may be read-only.
    root = to_charlist(Application.app_dir(:kesta_reference))
    preload(@start_modules)
    Process.sleep(config.listen_delay_ms)

    properties = [
      port: port,
      bind_address: {127, 0, 0, 1},
      server_name: 'kesta',
      server_root: root,
      document_root: root,
      server_tokens: :none,
      max_body_size: @max_body_bytes,
      modules: [__MODULE__],
      # Read back in do/1 from the server's configuration table.
      kesta_reference: config
    ]

    case :inets.start(:httpd, properties, :stand_alone) do
      {:ok, pid} ->
        KestaReference.Shutdown.say("[backend] listening on http://127.0.0.1:#{port}")
        preload(@request_modules)
        {:ok, pid}

      {:error, reason} ->
        # httpd nests the listen error a few supervisors deep.
        {:error, find_listen_error(reason) || reason}
    end
  end

  defp find_listen_error({:listen, posix}) when is_atom(posix), do: {:listen, posix}

  defp find_listen_error(term) when is_tuple(term) do
    term |> Tuple.to_list() |> Enum.find_value(&find_listen_error/1)
  end

  defp find_listen_error(_term), do: nil

  defp preload(modules) do
    _ = :code.ensure_modules_loaded(modules)
    :ok
  end

  @doc false
  # The httpd module callback, do/1 (a name Elixir cannot write plainly): one
  # call per request, in the connection's process.
  @spec unquote(:do)(tuple()) :: {:proceed, keyword()}
  def unquote(:do)(request) do
    socket = mod(request, :socket)
    # Without TCP_NODELAY the body, written after the header, waits for the
    # client's delayed ACK of the header: about 40 ms on every request. Set
    # per connection (each request, as httpd gives no hook at accept) rather
    # than through the VM-wide default listen options, which would reach
    # every other listening socket too.
    _ = :inet.setopts(socket, nodelay: true)

    config = :httpd_util.lookup(mod(request, :config_db), :kesta_reference)
    method = List.to_string(mod(request, :method))
    headers = Map.new(mod(request, :parsed_header), fn {k, v} -> {to_bytes(k), to_bytes(v)} end)
    body = to_bytes(mod(request, :entity_body))

    case Router.handle(method, path(mod(request, :request_uri)), headers, body, config) do
      {:event_stream, store, response_headers} ->
        stream_events(request, store, response_headers)

      {status, response_headers, response_body} ->
        head =
          [code: status, content_length: Integer.to_charlist(byte_size(response_body))] ++
            Enum.map(response_headers, fn {k, v} -> {to_charlist(k), to_charlist(v)} end)

        # A HEAD answer tells the length of the body it leaves out.
        response_body = if method == "HEAD", do: "", else: response_body
        {:proceed, [response: {:response, head, response_body}]}
    end
  end

  # Server-Sent Events: the answer's head, the store's snapshot, then each
  # change as the store reports it, for as long as the page keeps the
  # connection open. httpd runs do/1 in the connection's own process, which
  # stays here meanwhile; the answer is written straight to the socket
  # (httpd_socket), and httpd is told it has been sent. The connection ends
  # with the stream.
  defp stream_events(request, store, headers) do
    type = mod(request, :socket_type)
    socket = mod(request, :socket)
    snapshot = EventStore.listen(store)

    head = [
      "HTTP/1.1 200 OK\r\n",
      Enum.map([{"connection", "close"} | headers], fn {k, v} -> [k, ": ", v, "\r\n"] end),
      "\r\n"
    ]

    first =
      event("snapshot", %{channel: %{connected: snapshot.connected}, events: snapshot.events})

    if deliver(type, socket, [head, first]) == :ok do
      # Told when the page closes its end.
      _ = :inet.setopts(socket, active: :once)
      relay(type, socket)
    end

    {:proceed, [response: {:already_sent, 200, 0}]}
  end

  # The stream runs inside httpd's request handler, which traps exits: the
  # shutdown its supervisor sends when the server stops arrives here as a
  # message, which this loop would never take. The stream ends, and the
  # message goes back to the handler's own mailbox, whose loop ends the
  # process with it once this callback has returned (an exit raised here
  # would be caught by httpd and turned into an answer). Otherwise the
  # supervisor would wait out its grace period and kill the handler, and
  # the backend's stop on SIGTERM with a page open would take a second.
  defp relay(type, socket) do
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
        relay(type, socket)

      data ->
        if deliver(type, socket, data) == :ok, do: relay(type, socket), else: :ok
    end
  end

  # One event of the stream; compact JSON holds no line break.
  defp event(name, data), do: ["event: ", name, "\ndata: ", JSON.encode!(data), "\n\n"]

  defp deliver(type, socket, data) do
    case :httpd_socket.deliver(type, socket, data) do
      :socket_closed -> :closed
      _sent -> :ok
    end
  end

  # httpd gives header lines and bodies as lists of bytes.
  defp to_bytes(bytes) when is_list(bytes), do: :erlang.list_to_binary(bytes)
  defp to_bytes(bytes) when is_binary(bytes), do: bytes

  defp path(request_uri) do
    request_uri |> to_bytes() |> String.split(["?", "#"], parts: 2) |> hd()
  end
end
