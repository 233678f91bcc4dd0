defmodule KestaReference.BackendCase do
  @moduledoc """
  Runs the backend's process tree inside the test VM, on a free port and a
  socket in a private folder, and talks to it as the web view and the shell
  would: raw HTTP over TCP (so that every header is the test's choice), and
  the channel library's test shell (`KestaShell.TestShell`) over its Unix
  socket.
  """

  use ExUnit.CaseTemplate

  import ExUnit.Callbacks, only: [start_supervised: 1]

  alias KestaReference.{Config, Token}
  alias KestaShell.TestShell

  using do
    quote do
      import KestaReference.BackendCase
      import KestaShell.TestShell, only: [assert_command: 3, refute_command: 4]
      alias KestaShell.TestShell
      # The channel library logs each connection; keep that out of the run's
      # output (and show it with a failure).
      @moduletag :capture_log
    end
  end

  @typedoc "A running backend: what a test needs to reach it."
  @type backend :: %{
          port: :inet.port_number(),
          token: String.t(),
          socket_path: Path.t(),
          store: atom(),
          shell: atom(),
          tree: atom(),
          test_shell: pid(),
          output: pid()
        }

  @doc """
  Starts a backend tree for the current test; stopped when it ends. `fields`
  replace those of the default configuration. What its processes print goes
  to `:output`, a StringIO device, instead of the test run's output. A test
  shell (`:test_shell`), not yet connected, has made the private folder the
  channel listens in.
  """
  @spec start_backend(keyword()) :: backend()
  def start_backend(fields \\ []) do
    n = System.unique_integer([:positive])
    {:ok, output} = StringIO.open("")
    # The tree's processes take the group leader of the process that starts
    # them: this test's, for as long as the test runs.
    Process.group_leader(self(), output)
    test_shell = ExUnit.Callbacks.start_supervised!({TestShell, []}, id: {:test_shell, n})

    config = %Config{
      port: free_port(),
      token: Token.generate(),
      watchdog: false,
      socket_path: TestShell.socket_path(test_shell),
      store: :"store_#{n}",
      shell: :"shell_#{n}"
    }

    config = start_tree(struct!(config, fields), n, Keyword.has_key?(fields, :port))

    config
    |> Map.from_struct()
    |> Map.take([:port, :token, :socket_path, :store, :shell, :greeting])
    |> Map.merge(%{output: output, test_shell: test_shell, tree: :"backend_#{n}"})
  end

  # A port that was free a moment ago may be taken by the time the server
  # binds it (async tests open connections from the same range): try another.
  defp start_tree(config, n, fixed_port?, attempts \\ 3) do
    spec = %{
      id: {:backend, n},
      start: {KestaReference.Supervisor, :start_link, [config, [name: :"backend_#{n}"]]},
      type: :supervisor
    }

    case start_supervised(spec) do
      {:ok, _pid} ->
        config

      {:error,
       {{:shutdown, {:failed_to_start_child, KestaReference.HTTP, {:listen, :eaddrinuse}}},
        _child}}
      when not fixed_port? and attempts > 1 ->
        start_tree(%{config | port: free_port()}, n, fixed_port?, attempts - 1)

      {:error, reason} ->
        raise "could not start the backend: #{inspect(reason)}"
    end
  end

  @doc "A TCP port on 127.0.0.1 that was free a moment ago."
  @spec free_port() :: :inet.port_number()
  def free_port do
    {:ok, socket} = :gen_tcp.listen(0, ip: {127, 0, 0, 1})
    {:ok, port} = :inet.port(socket)
    :gen_tcp.close(socket)
    port
  end

  @typedoc "An HTTP answer; header names in lower case."
  @type response :: %{status: integer(), headers: %{String.t() => String.t()}, body: binary()}

  @doc """
  Sends one request on a new connection and returns the answer.

  Options: `:host` (default `"127.0.0.1:PORT"`; nil sends no Host header),
  `:headers`, `:body`, `:version` (default `"HTTP/1.1"`).
  """
  @spec request(backend() | :inet.port_number(), String.t(), String.t(), keyword()) ::
          response()
  def request(backend, method, path, opts \\ [])

  def request(%{port: port}, method, path, opts), do: request(port, method, path, opts)

  def request(port, method, path, opts) when is_integer(port) do
    {:ok, socket} = :gen_tcp.connect({127, 0, 0, 1}, port, [:binary, active: false])

    try do
      :ok = :gen_tcp.send(socket, encode_request(port, method, path, opts))
      read_response(socket)
    after
      :gen_tcp.close(socket)
    end
  end

  @doc "The bytes of one request, for tests that write to a socket of their own."
  @spec encode_request(:inet.port_number(), String.t(), String.t(), keyword()) :: iodata()
  def encode_request(port, method, path, opts \\ []) do
    body = Keyword.get(opts, :body, "")
    host = Keyword.get(opts, :host, "127.0.0.1:#{port}")

    headers =
      if(host, do: [{"host", host}], else: []) ++
        Keyword.get(opts, :headers, []) ++
        if(body != "" or method == "POST",
          do: [{"content-length", Integer.to_string(byte_size(body))}],
          else: []
        )

    [
      method,
      " ",
      path,
      " ",
      Keyword.get(opts, :version, "HTTP/1.1"),
      "\r\n",
      Enum.map(headers, fn {name, value} -> [name, ": ", value, "\r\n"] end),
      "\r\n",
      body
    ]
  end

  @doc "Reads one answer from `socket`, its body delimited by content-length."
  @spec read_response(:gen_tcp.socket(), binary()) :: response()
  def read_response(socket, buffer \\ "") do
    case :binary.split(buffer, "\r\n\r\n") do
      [head, rest] ->
        [status_line | lines] = String.split(head, "\r\n")
        [_version, status | _] = String.split(status_line, " ", parts: 3)

        headers =
          Map.new(lines, fn line ->
            [name, value] = String.split(line, ":", parts: 2)
            {String.downcase(name), String.trim(value)}
          end)

        length = String.to_integer(Map.get(headers, "content-length", "0"))
        body = read_exactly(socket, rest, length)
        %{status: String.to_integer(status), headers: headers, body: body}

      [_incomplete] ->
        {:ok, data} = :gen_tcp.recv(socket, 0, 5_000)
        read_response(socket, buffer <> data)
    end
  end

  defp read_exactly(_socket, buffer, length) when byte_size(buffer) >= length do
    binary_part(buffer, 0, length)
  end

  defp read_exactly(socket, buffer, length) do
    {:ok, data} = :gen_tcp.recv(socket, 0, 5_000)
    read_exactly(socket, buffer <> data, length)
  end

  @doc "POSTs `body` to `path` with the backend's token."
  @spec post(backend(), String.t(), binary()) :: response()
  def post(backend, path, body \\ "") do
    request(backend, "POST", path, headers: [{"x-kesta-token", backend.token}], body: body)
  end

  @doc "Decodes a JSON text."
  @spec json!(binary()) :: term()
  def json!(text), do: :jiffy.decode(text, [:return_maps, null_term: nil])

  @doc "GET /api/state, decoded."
  @spec state(backend()) :: map()
  def state(backend) do
    %{status: 200, body: body} = request(backend, "GET", "/api/state")
    json!(body)
  end

  @doc """
  Connects the backend's test shell to its channel, as the shell does, and
  returns it; heartbeats are the test's to send.
  """
  @spec connect_shell(backend()) :: pid()
  def connect_shell(%{test_shell: test_shell}) do
    :ok = TestShell.connect(test_shell)
    test_shell
  end

  @doc "Retries `fun` until it returns a truthy value, for at most `timeout` ms."
  @spec eventually((() -> value), non_neg_integer()) :: value when value: term()
  def eventually(fun, timeout \\ 2_000) do
    deadline = System.monotonic_time(:millisecond) + timeout
    do_eventually(fun, deadline)
  end

  defp do_eventually(fun, deadline) do
    case fun.() do
      result when result not in [nil, false] ->
        result

      falsy ->
        if System.monotonic_time(:millisecond) > deadline do
          flunk("condition not met in time (last result: #{inspect(falsy)})")
        else
          Process.sleep(10)
          do_eventually(fun, deadline)
        end
    end
  end
end
