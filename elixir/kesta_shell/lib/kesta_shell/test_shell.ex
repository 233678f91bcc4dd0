defmodule KestaShell.TestShell do
  @moduledoc """
  A stand-in for the Kesta shell in your application's tests: it connects to
  your backend's channel over a real Unix socket, sends heartbeats and
  events as the shell does, and passes the commands your backend sends back
  to the test process as messages, to assert on.

      defmodule MyApp.DesktopTest do
        use ExUnit.Case, async: true
        import KestaShell.TestShell, only: [assert_command: 3, refute_command: 4]

        alias KestaShell.TestShell

        setup do
          # A private folder for the socket, removed when the test ends, and
          # a name for this test's instance that no other test uses.
          shell = start_supervised!(TestShell)

          start_supervised!(
            {KestaShell,
             name: TestShell.instance(shell),
             socket_path: TestShell.socket_path(shell),
             handler: MyApp.ShellHandler}
          )

          :ok = TestShell.connect(shell)
          %{shell: shell}
        end

        test "a click on the tray's hello is answered with one notification", %{shell: shell} do
          TestShell.tray_click(shell, "hello")
          assert_command(shell, "notify", %{"title" => "Hello"})
          refute_command(shell, "notify", _, 100)
        end
      end

  `tray_click/2` sends the two events of one click on a tray item, as the
  shell does.

  Each test shell has a socket path and an instance name of its own, so
  tests run side by side (`async: true`), each with its own instance, and
  never see each other's commands. Where your application starts
  `{KestaShell, opts}` inside a tree of its own, pass both through to it.

  ## Messages to the test process

  The process that started the test shell (or the one given as `:owner`)
  receives `{KestaShell.TestShell, shell, what}`, where `shell` is the test
  shell's pid and `what` is:

    * `{:command, name, payload}` - a command line from the backend,
      decoded (JSON objects as maps with string keys, `null` as `nil`);
    * `{:line, line}` - instead of the above, with `deliver: :lines`: the
      line exactly as written, `"\\n"` included;
    * `{:invalid_line, line}` - a line that is not a command;
    * `:closed` - the backend closed the connection.

  `assert_command/4` and `refute_command/4` match on these.

  ## A shell that stops reading

  `pause_reading/1` stops reading from the socket, as a shell that hangs
  would, so that the backend's writes fill the socket's buffers;
  `resume_reading/1` reads again.
  """

  use GenServer

  @typedoc "A running test shell."
  @type t :: pid()

  @heartbeat_line ~s({"type":"heartbeat"}\n)

  @doc """
  A child spec for `start_supervised/1`. The owner defaults to the calling
  process; `start_supervised/1` calls this in the test process.
  """
  @spec child_spec(keyword()) :: Supervisor.child_spec()
  def child_spec(opts) do
    opts = Keyword.put_new(opts, :owner, self())
    %{id: __MODULE__, start: {__MODULE__, :start_link, [opts]}}
  end

  @doc """
  Starts a test shell, linked to the caller. It does not connect yet.

  Options:

    * `:owner` - the process that receives the messages. Default: the
      caller.
    * `:socket_path` - the backend's socket. Default: a socket path in a new
      private folder (mode 0700) under `System.tmp_dir!/0`, removed when the
      test shell stops; start your backend with `socket_path/1`.
    * `:instance` - the name of the `KestaShell` instance under test, which
      `connect/2` waits for. Default: a name made for this test shell, which
      no other one has (see `instance/1`).
    * `:deliver` - `:commands` (default) to receive decoded commands, or
      `:lines` to receive the raw lines.
  """
  @spec start_link(keyword()) :: GenServer.on_start()
  def start_link(opts \\ []) do
    opts = Keyword.put_new(opts, :owner, self())
    GenServer.start_link(__MODULE__, opts)
  end

  @doc "The socket path the test shell connects to."
  @spec socket_path(t()) :: Path.t()
  def socket_path(shell), do: GenServer.call(shell, :socket_path)

  @doc """
  The name for the `KestaShell` instance under test: the `:instance` given
  at start, or one made for this test shell (an atom no other test shell
  has). Start the instance with it as its `:name`.
  """
  @spec instance(t()) :: GenServer.name()
  def instance(shell), do: GenServer.call(shell, :instance)

  @doc """
  Connects to the backend's socket, retrying every 10 ms for up to
  `timeout` ms while nothing listens there yet. When an instance runs under
  `instance/1`, it first waits for that instance to let go of an earlier
  connection, and returns only once the instance has taken the new one, so
  that a command sent right after reaches this test shell. Returns `:ok`,
  or `{:error, reason}` with the last failure.
  """
  @spec connect(t(), non_neg_integer()) :: :ok | {:error, term()}
  def connect(shell, timeout \\ 2000), do: GenServer.call(shell, {:connect, timeout}, :infinity)

  @doc "Closes the connection, as a shell that quits does."
  @spec disconnect(t()) :: :ok
  def disconnect(shell), do: GenServer.call(shell, :disconnect)

  @doc "Sends one heartbeat line."
  @spec heartbeat(t()) :: :ok | {:error, term()}
  def heartbeat(shell), do: send_raw(shell, @heartbeat_line)

  @doc """
  Sends a heartbeat every `every_ms` milliseconds, as the shell does every
  100 ms, until `stop_heartbeats/1` or until the connection ends.
  """
  @spec start_heartbeats(t(), pos_integer()) :: :ok
  def start_heartbeats(shell, every_ms \\ 100) when is_integer(every_ms) and every_ms > 0 do
    GenServer.call(shell, {:heartbeats, every_ms})
  end

  @doc "Stops the heartbeats `start_heartbeats/2` started."
  @spec stop_heartbeats(t()) :: :ok
  def stop_heartbeats(shell), do: GenServer.call(shell, {:heartbeats, nil})

  @doc """
  Sends an event, as the shell writes it:
  `{"name":...,"payload":...,"type":"event"}`. `nil` in the payload is sent
  as `null`.
  """
  @spec event(t(), String.t(), term()) :: :ok | {:error, term()}
  def event(shell, name, payload), do: send_raw(shell, event_line(name, payload))

  @doc """
  Sends what the shell sends for one click on a tray item: the event
  `"menu_click"` and then `"tray_menu_click"`, both with the payload
  `%{"id" => id}`.
  """
  @spec tray_click(t(), String.t()) :: :ok | {:error, term()}
  def tray_click(shell, id) when is_binary(id) do
    payload = %{"id" => id}
    send_raw(shell, [event_line("menu_click", payload), event_line("tray_menu_click", payload)])
  end

  @doc "The line of an event, `\"\\n\"` included, as `event/3` sends it."
  @spec event_line(String.t(), term()) :: binary()
  def event_line(name, payload) when is_binary(name) do
    IO.iodata_to_binary([
      ~s({"name":),
      :jiffy.encode(name),
      ~s(,"payload":),
      :jiffy.encode(payload, [:use_nil]),
      ~s(,"type":"event"}\n)
    ])
  end

  @doc "Sends bytes as they are, for lines the shell would never send."
  @spec send_raw(t(), iodata()) :: :ok | {:error, term()}
  def send_raw(shell, data), do: GenServer.call(shell, {:send, data})

  @doc "Stops reading from the socket, as a shell that hangs would."
  @spec pause_reading(t()) :: :ok
  def pause_reading(shell), do: GenServer.call(shell, {:reading, false})

  @doc "Reads from the socket again after `pause_reading/1`."
  @spec resume_reading(t()) :: :ok
  def resume_reading(shell), do: GenServer.call(shell, {:reading, true})

  @doc """
  Asserts that `shell` received the command `name` whose payload matches
  `payload` (a pattern; variables in it are bound), within `timeout` ms
  (default: ExUnit's `assert_receive` timeout).

      assert_command(shell, "notify", %{"title" => title})
      assert title =~ "Saved"
  """
  defmacro assert_command(shell, name, payload \\ quote(do: _), timeout \\ nil) do
    timeout = timeout || quote(do: Application.fetch_env!(:ex_unit, :assert_receive_timeout))

    quote do
      shell = unquote(shell)

      ExUnit.Assertions.assert_receive(
        {KestaShell.TestShell, ^shell, {:command, unquote(name), unquote(payload)}},
        unquote(timeout)
      )
    end
  end

  @doc """
  Asserts that `shell` receives no command `name` matching `payload` within
  `timeout` ms (default: ExUnit's `refute_receive` timeout).
  """
  defmacro refute_command(shell, name, payload \\ quote(do: _), timeout \\ nil) do
    timeout = timeout || quote(do: Application.fetch_env!(:ex_unit, :refute_receive_timeout))

    quote do
      shell = unquote(shell)

      ExUnit.Assertions.refute_receive(
        {KestaShell.TestShell, ^shell, {:command, unquote(name), unquote(payload)}},
        unquote(timeout)
      )
    end
  end

  # --- the process ---------------------------------------------------------

  @impl true
  def init(opts) do
    Process.flag(:trap_exit, true)

    {path, own_dir} =
      case Keyword.fetch(opts, :socket_path) do
        {:ok, path} -> {path, nil}
        :error -> private_socket_path()
      end

    deliver = Keyword.get(opts, :deliver, :commands)

    instance =
      Keyword.get_lazy(opts, :instance, fn ->
        :"kesta_test_shell_#{System.unique_integer([:positive])}"
      end)

    unless instance_name?(instance) do
      raise ArgumentError,
            "expected :instance to be an atom, {:global, term} or {:via, module, term}, " <>
              "got: #{inspect(instance)}"
    end

    unless deliver in [:commands, :lines] do
      raise ArgumentError, "expected :deliver to be :commands or :lines, got: #{inspect(deliver)}"
    end

    {:ok,
     %{
       owner: Keyword.fetch!(opts, :owner),
       path: path,
       own_dir: own_dir,
       deliver: deliver,
       instance: instance,
       socket: nil,
       reading: true,
       heartbeat_every: nil,
       heartbeat_timer: nil
     }}
  end

  @impl true
  def handle_call(:socket_path, _from, state), do: {:reply, state.path, state}

  def handle_call(:instance, _from, state), do: {:reply, state.instance, state}

  def handle_call({:connect, timeout}, _from, state) do
    deadline = System.monotonic_time(:millisecond) + timeout
    state = close(state)

    # A connection closed just now, here or by disconnect/1, may still count
    # as the instance's: it must be gone before the new one is awaited.
    with :ok <- await_instance(state, false, deadline),
         {:ok, socket} <- connect_until(state.path, deadline) do
      state = set_active(%{state | socket: socket, reading: true})

      case await_instance(state, true, deadline) do
        :ok -> {:reply, :ok, state}
        {:error, reason} -> {:reply, {:error, reason}, close(state)}
      end
    else
      {:error, reason} -> {:reply, {:error, reason}, state}
    end
  end

  def handle_call(:disconnect, _from, state), do: {:reply, :ok, close(state)}

  def handle_call({:send, _data}, _from, %{socket: nil} = state) do
    {:reply, {:error, :not_connected}, state}
  end

  def handle_call({:send, data}, _from, state) do
    {:reply, :gen_tcp.send(state.socket, data), state}
  end

  def handle_call({:heartbeats, every}, _from, state) do
    if state.heartbeat_timer, do: Process.cancel_timer(state.heartbeat_timer)
    state = %{state | heartbeat_every: every, heartbeat_timer: nil}
    {:reply, :ok, schedule_heartbeat(state)}
  end

  def handle_call({:reading, on?}, _from, state) do
    {:reply, :ok, set_active(%{state | reading: on?})}
  end

  @impl true
  def handle_info({:tcp, socket, line}, %{socket: socket} = state) do
    send(state.owner, {__MODULE__, self(), delivered(line, state.deliver)})
    {:noreply, set_active(state)}
  end

  def handle_info({:tcp_closed, socket}, %{socket: socket} = state) do
    send(state.owner, {__MODULE__, self(), :closed})
    {:noreply, close(state)}
  end

  def handle_info({:tcp_error, socket, _reason}, %{socket: socket} = state) do
    send(state.owner, {__MODULE__, self(), :closed})
    {:noreply, close(state)}
  end

  def handle_info(:heartbeat, %{socket: nil} = state) do
    {:noreply, %{state | heartbeat_timer: nil}}
  end

  def handle_info(:heartbeat, state) do
    _ = :gen_tcp.send(state.socket, @heartbeat_line)
    {:noreply, schedule_heartbeat(%{state | heartbeat_timer: nil})}
  end

  def handle_info(_other, state), do: {:noreply, state}

  @impl true
  def terminate(_reason, state) do
    close(state)
    if state.own_dir, do: File.rm_rf(state.own_dir)
    :ok
  end

  defp delivered(line, :lines), do: {:line, line}

  defp delivered(line, :commands) do
    text = String.trim_trailing(line, "\n") |> String.trim_trailing("\r")

    try do
      :jiffy.decode(text, [:return_maps, null_term: nil])
    catch
      _, _ -> {:invalid_line, line}
    else
      %{"type" => "command", "name" => name} = command when is_binary(name) ->
        {:command, name, Map.get(command, "payload")}

      _other ->
        {:invalid_line, line}
    end
  end

  defp schedule_heartbeat(%{heartbeat_every: nil} = state), do: state

  defp schedule_heartbeat(state) do
    %{state | heartbeat_timer: Process.send_after(self(), :heartbeat, state.heartbeat_every)}
  end

  defp set_active(%{socket: nil} = state), do: state

  defp set_active(state) do
    _ = :inet.setopts(state.socket, active: if(state.reading, do: :once, else: false))
    state
  end

  defp close(%{socket: nil} = state), do: state

  defp close(state) do
    :gen_tcp.close(state.socket)
    %{state | socket: nil}
  end

  defp instance_name?(name) when is_atom(name), do: name not in [nil, true, false]
  defp instance_name?({:global, _}), do: true
  defp instance_name?({:via, module, _}) when is_atom(module), do: true
  defp instance_name?(_), do: false

  # Waits until the instance under test, when one runs, says it is
  # connected (or not). Without one there is nothing to wait for.
  defp await_instance(state, connected, deadline) do
    case instance_connected(state.instance) do
      ^connected ->
        :ok

      :not_running ->
        :ok

      _other ->
        if System.monotonic_time(:millisecond) >= deadline do
          why = if connected, do: :instance_not_connected, else: :instance_still_connected
          {:error, {why, state.instance}}
        else
          Process.sleep(5)
          await_instance(state, connected, deadline)
        end
    end
  end

  defp instance_connected(instance) do
    case GenServer.whereis(instance) do
      nil -> :not_running
      _pid -> KestaShell.status(instance).connected
    end
  catch
    :exit, _ -> :not_running
  end

  defp connect_until(path, deadline) do
    # packet: :line with a buffer as large as any line the backend writes,
    # so that lines are delivered whole.
    opts = [:binary, active: false, packet: :line, buffer: 4_194_304]

    case :gen_tcp.connect({:local, path}, 0, opts) do
      {:ok, socket} ->
        {:ok, socket}

      {:error, reason} ->
        if System.monotonic_time(:millisecond) >= deadline do
          {:error, reason}
        else
          Process.sleep(10)
          connect_until(path, deadline)
        end
    end
  end

  # A fresh folder that only this user can enter, as the shell makes one for
  # each run of the backend.
  defp private_socket_path(tries \\ 5) do
    dir =
      Path.join(
        System.tmp_dir!(),
        "kesta-test-#{System.pid()}-#{System.unique_integer([:positive])}"
      )

    case File.mkdir(dir) do
      :ok ->
        File.chmod!(dir, 0o700)
        {Path.join(dir, "desktop_heartbeat_kesta.sock"), dir}

      {:error, :eexist} when tries > 1 ->
        private_socket_path(tries - 1)

      {:error, reason} ->
        raise File.Error, reason: reason, action: "make directory", path: dir
    end
  end
end
