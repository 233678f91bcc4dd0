defmodule KestaShell.HTTP do
  @moduledoc """
  A small web endpoint for the backend's pages: OTP's own inets httpd on
  127.0.0.1, supervised in your tree, answering each request through a
  callback. No Hex package needed.

      defmodule MyApp.Web do
        @behaviour KestaShell.HTTP

        @impl true
        def handle_request(%{method: "GET", path: "/"}, greeting) do
          {200, [{"content-type", "text/html; charset=utf-8"}], "<h1>\#{greeting}</h1>"}
        end

        def handle_request(_request, _greeting), do: {404, [], "not found"}
      end

      children = [
        {KestaShell, handler: MyApp.ShellHandler},
        {KestaShell.HTTP, port: port, handler: {MyApp.Web, "Hello"}}
      ]

  It listens on `127.0.0.1:port` only. The first request is answered as
  soon as the port accepts: httpd's start-up code is loaded before it
  listens, as the shell navigates at its first successful connection (in
  OTP 25, httpd accepts before its manager is registered and answers a
  request in between with 500; with its code loaded that window is well
  under a millisecond). Answers go out with `TCP_NODELAY`, so a body
  written after its head does not wait for the client's delayed ACK (40 ms
  a request).

  A request whose `Host` header is not `127.0.0.1:PORT` or `localhost:PORT`
  (any case) is answered 403 before the callback is called: a page
  elsewhere that points its own name at 127.0.0.1 reads nothing. Another
  user of the machine can still connect to the port: whatever must stay
  the user's own needs a secret of the page's, checked by the callback.

  A callback that raises or returns something else is logged as an error
  and answered 500.

  In a release built with `KestaShell.Release` (and its default
  `listen_socket: true`), the endpoint serves on the socket the shell
  opened and handed down, rather than binding the port itself: the shell's
  window then shows the app as soon as httpd accepts. `:port` must be the
  shell's `PORT` for that. Once the endpoint has taken the socket,
  `LISTEN_FDS` and `LISTEN_PID` are removed from the VM's environment, so
  that no program it starts takes them for its own.

  ## Options

    * `:port` - required, the TCP port (1-65535): the shell's `PORT`.
    * `:handler` - required, a module implementing this behaviour, or
      `{module, arg}`; `arg` (default `[]`) is passed to each call.
    * `:max_body_bytes` - longest request body accepted; a longer one is
      answered 413 by httpd itself. Default 1_048_576.
    * `:check_host` - whether to refuse other `Host` headers, as above.
      Default `true`.
  """

  require Logger
  require Record

  Record.defrecordp(:mod, Record.extract(:mod, from_lib: "inets/include/httpd.hrl"))

  @typedoc """
  A request: the method and path as sent (the path without its query),
  the query (the text after `?`, or `nil`), the headers with lowercase
  names, and the body.
  """
  @type request :: %{
          method: String.t(),
          path: String.t(),
          query: String.t() | nil,
          headers: %{optional(String.t()) => String.t()},
          body: binary()
        }

  @typedoc """
  The answer: status, headers and body; `content-length` is added, and a
  HEAD request's body is left out. Or `{:raw, fun}`: `fun` is called with
  the connection's `:gen_tcp` socket, in the connection's process, and
  writes the whole answer itself (an event stream, say); the connection
  closes when it returns. That process traps exits: on an `{:EXIT, _, _}`
  message, send it back to `self()` and return, so that a stopping server
  does not wait for the stream.
  """
  @type response ::
          {100..599, [{String.t(), iodata()}], iodata()}
          | {:raw, (:gen_tcp.socket() -> any())}

  @doc "Answers one request; runs in the connection's own process."
  @callback handle_request(request(), arg :: term()) :: response()

  @known [:port, :handler, :max_body_bytes, :check_host]

  # What httpd's start loads, in the order it would, loaded side by side
  # before it listens (the 500 above). A name another OTP version lacks is
  # skipped. It can go once httpd registers its manager before it accepts.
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

  # What answering a request loads: loaded once the port is open, while
  # the shell is still between two probes of it, so its first request does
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
    :calendar
  ]

  @doc false
  # For the release's parallel load at boot.
  @spec start_modules() :: [module()]
  def start_modules, do: @start_modules

  @doc """
  The child spec for `{KestaShell.HTTP, opts}`. Raises `ArgumentError` on
  bad options (see the module's doc).
  """
  @spec child_spec(keyword()) :: Supervisor.child_spec()
  def child_spec(opts) do
    _ = validate!(opts)
    %{id: __MODULE__, start: {__MODULE__, :start_link, [opts]}, type: :supervisor}
  end

  @doc """
  Starts httpd, linked to the caller, listening on `127.0.0.1:port`.
  Returns `{:error, {:listen, posix}}` when the port cannot be opened (for
  example `:eaddrinuse`), and `{:error, :inets_not_available}` when OTP's
  inets is not in the code path: list `:inets` in your application's
  `:extra_applications`, so that the release carries it.
  """
  @spec start_link(keyword()) :: {:ok, pid()} | {:error, term()}
  def start_link(opts) do
    config = validate!(opts)

    if Code.ensure_loaded?(:httpd), do: listen(config), else: {:error, :inets_not_available}
  end

  defp listen(config) do
    {module, _arg} = config.handler
    # httpd needs a server root that exists even when it serves no files,
    # and writes nothing there without log options; the library's own
    # folder always exists, and may be read-only.
    root = to_charlist(Application.app_dir(:kesta_shell))
    preload(@start_modules)

    properties = [
      port: config.port,
      bind_address: {127, 0, 0, 1},
      server_name: ~c"kesta",
      server_root: root,
      document_root: root,
      server_tokens: :none,
      max_body_size: config.max_body_bytes,
      modules: [__MODULE__],
      # Read back in do/1 from the server's configuration table.
      kesta_shell_http: config
    ]

    handed_down? = handed_down?(config.port)

    case :inets.start(:httpd, properties, :stand_alone) do
      {:ok, pid} ->
        if handed_down?, do: Enum.each(["LISTEN_FDS", "LISTEN_PID"], &System.delete_env/1)
        preload([module | @request_modules])
        {:ok, pid}

      {:error, reason} ->
        # httpd nests the listen error a few supervisors deep.
        {:error, find_listen_error(reason) || reason}
    end
  end

  # httpd opens the socket named by the emulator flag -httpd_<port> <fd>
  # (the launcher's, for the socket the shell handed down) instead of
  # binding the port.
  defp handed_down?(port) do
    KestaShell.Release.listen_fd() == {:ok, 3} and
      match?({:ok, [[~c"3" | _] | _]}, :init.get_argument(:"httpd_#{port}"))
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

  defp validate!(opts) do
    :ok = KestaShell.Options.keywords!(opts, "KestaShell.HTTP", @known)

    port =
      case Keyword.fetch(opts, :port) do
        {:ok, port} when is_integer(port) and port in 1..65_535 -> port
        {:ok, other} -> bad!(:port, other, "an integer from 1 to 65535")
        :error -> raise ArgumentError, "KestaShell.HTTP needs the option :port"
      end

    handler =
      case Keyword.fetch(opts, :handler) do
        {:ok, {module, arg}} when is_atom(module) -> {handler_module!(module), arg}
        {:ok, module} when is_atom(module) -> {handler_module!(module), []}
        {:ok, other} -> bad!(:handler, other, "a module or {module, arg}")
        :error -> raise ArgumentError, "KestaShell.HTTP needs the option :handler"
      end

    max_body_bytes =
      case Keyword.get(opts, :max_body_bytes, 1_048_576) do
        bytes when is_integer(bytes) and bytes > 0 -> bytes
        other -> bad!(:max_body_bytes, other, "a positive integer")
      end

    check_host =
      case Keyword.get(opts, :check_host, true) do
        flag when is_boolean(flag) -> flag
        other -> bad!(:check_host, other, "a boolean")
      end

    %{port: port, handler: handler, max_body_bytes: max_body_bytes, check_host: check_host}
  end

  defp handler_module!(module) do
    if Code.ensure_loaded?(module) and function_exported?(module, :handle_request, 2) do
      module
    else
      bad!(:handler, module, "a loaded module that implements KestaShell.HTTP (handle_request/2)")
    end
  end

  defp bad!(key, value, expected) do
    KestaShell.Options.bad_value!("KestaShell.HTTP", key, value, expected)
  end

  @doc false
  # httpd's module callback, do/1 (a name Elixir cannot write plainly): one
  # call per request, in the connection's process.
  @spec unquote(:do)(tuple()) :: {:proceed, keyword()}
  def unquote(:do)(data) do
    socket = mod(data, :socket)
    # Set per connection (each request, as httpd gives no hook at accept)
    # rather than through the VM-wide default listen options, which would
    # reach every other listening socket too.
    _ = :inet.setopts(socket, nodelay: true)
    config = :httpd_util.lookup(mod(data, :config_db), :kesta_shell_http)
    method = List.to_string(mod(data, :method))
    headers = Map.new(mod(data, :parsed_header), fn {k, v} -> {to_bytes(k), to_bytes(v)} end)

    {path, query} =
      case String.split(to_bytes(mod(data, :request_uri)), "?", parts: 2) do
        [path, query] -> {path, query}
        [path] -> {path, nil}
      end

    request = %{
      method: method,
      path: path,
      query: query,
      headers: headers,
      body: to_bytes(mod(data, :entity_body))
    }

    response =
      if config.check_host and not allowed_host?(Map.get(headers, "host"), config.port),
        do: {403, [{"content-type", "text/plain"}], "host not allowed\n"},
        else: call(config.handler, request)

    case response do
      {:raw, fun} ->
        fun.(socket)
        {:proceed, [response: {:already_sent, 200, 0}]}

      {status, response_headers, body} ->
        body = IO.iodata_to_binary(body)

        head =
          [code: status, content_length: Integer.to_charlist(byte_size(body))] ++
            Enum.map(response_headers, fn {k, v} -> {to_charlist(k), to_charlist(v)} end)

        # A HEAD answer tells the length of the body it leaves out.
        body = if method == "HEAD", do: "", else: body
        {:proceed, [response: {:response, head, body}]}
    end
  end

  defp call({module, arg}, request) do
    case module.handle_request(request, arg) do
      {status, headers, body} = response
      when status in 100..599 and is_list(headers) and (is_binary(body) or is_list(body)) ->
        response

      {:raw, fun} = response when is_function(fun, 1) ->
        response

      other ->
        Logger.error(
          "KestaShell.HTTP: #{inspect(module)}.handle_request/2 returned #{inspect(other)}, " <>
            "expected {status, headers, body} or {:raw, fun}"
        )

        internal_error()
    end
  rescue
    error ->
      Logger.error(
        "KestaShell.HTTP: #{inspect(module)}.handle_request/2 failed for " <>
          "#{request.method} #{request.path}: " <> Exception.format(:error, error, __STACKTRACE__)
      )

      internal_error()
  end

  defp internal_error, do: {500, [{"content-type", "text/plain"}], "internal error\n"}

  defp allowed_host?(nil, _port), do: false

  defp allowed_host?(host, port) do
    String.downcase(host) in ["127.0.0.1:#{port}", "localhost:#{port}"]
  end

  # httpd gives header lines and bodies as lists of bytes.
  defp to_bytes(bytes) when is_list(bytes), do: :erlang.list_to_binary(bytes)
  defp to_bytes(bytes) when is_binary(bytes), do: bytes
end
