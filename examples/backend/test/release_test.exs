defmodule KestaReference.ReleaseTest do
  # The built release, started through its launcher as the shell starts it.
  # Slow (it builds the release unless KESTA_BACKEND_DIR names a folder that
  # scripts/build-backend.sh filled): `mix test --exclude release` skips it.
  use ExUnit.Case, async: false

  import KestaReference.BackendCase,
    only: [free_port: 0, request: 3, encode_request: 3, read_response: 1]

  @moduletag :release
  @moduletag timeout: 600_000

  @secret "release-test-secret-" <> Base.encode16(:crypto.strong_rand_bytes(8))

  @root match?({"0\n", 0}, System.cmd("id", ["-u"]))

  setup_all do
    out =
      case System.get_env("KESTA_BACKEND_DIR") do
        nil ->
          out = build_release()
          on_exit(fn -> File.rm_rf!(out) end)
          out

        given ->
          given
      end

    %{out: out, launcher: Path.join(out, "desktop")}
  end

  setup do
    # Private, as the shell's folder for each run is.
    dir = Path.join(System.tmp_dir!(), "kr-rel-#{System.unique_integer([:positive])}")
    File.mkdir_p!(dir)
    File.chmod!(dir, 0o700)
    on_exit(fn -> File.rm_rf!(dir) end)
    %{dir: dir}
  end

  test "starts, answers its first request at once, stops on SIGTERM in time with status 0",
       %{out: out, launcher: launcher, dir: dir} do
    release_files = snapshot(out)
    run = start(launcher, dir, env: [{"KESTA_GREETING", "Grüße from the environment"}])

    # The shell navigates as soon as a connection succeeds: that first
    # request must be answered, not refused with httpd's start-up 500.
    socket = connect_when_listening(run)
    :ok = :gen_tcp.send(socket, encode_request(run.port, "GET", "/"))
    assert %{status: 200, body: page} = read_response(socket)
    :gen_tcp.close(socket)
    assert page =~ ~s(<meta name="kesta-token")
    # KESTA_GREETING was read at start.
    assert page =~ ~s(<p class="greeting" id="greeting">Grüße from the environment</p>)

    # The page's event stream opens, with its snapshot first.
    {:ok, stream} = :gen_tcp.connect({127, 0, 0, 1}, run.port, [:binary, active: false])
    :ok = :gen_tcp.send(stream, encode_request(run.port, "GET", "/api/events"))
    assert recv_until(stream, "event: snapshot\ndata: ") =~ "HTTP/1.1 200 OK"
    :gen_tcp.close(stream)

    # The process the launcher became is the VM itself, which gets the signal.
    assert File.read!("/proc/#{run.os_pid}/comm") == "beam.smp\n"
    assert File.exists?(Path.join(run.tmpdir, "desktop_heartbeat_kesta.sock"))

    {status, elapsed_ms, output} = stop(run)
    assert status == 0, output
    # The shell kills a backend that is still there 2 s after SIGTERM.
    assert elapsed_ms < 2000, "SIGTERM to exit took #{elapsed_ms} ms"

    assert output =~ "[backend] listening on http://127.0.0.1:#{run.port}\n"
    # The stop's one notice, then the application's own stop callback.
    assert output =~ "[backend] notice: SIGTERM received, stopping\n[backend] stopped\n"
    refute output =~ @secret
    refute output =~ ~r/error|warning/
    assert length(Regex.scan(~r/notice/, output)) == 1, output

    # Nothing written at run time: not into the release, nor a crash dump into
    # the working folder.
    assert snapshot(out) == release_files
    assert File.ls!(run.cwd) == []
  end

  # Waits for the port, then sends SIGTERM at once: without forking a
  # program between the two, as the shell's own quit can.
  @term_when_listening ~S"""
  import os, signal, socket, sys, time
  port, pid = int(sys.argv[1]), int(sys.argv[2])
  deadline = time.monotonic() + 60
  while time.monotonic() < deadline:
      try:
          socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
          break
      except OSError:
          time.sleep(0.001)
  os.kill(pid, signal.SIGTERM)
  """

  test "SIGTERM as soon as the port opens still stops it in order, its socket file removed",
       %{launcher: launcher, dir: dir} do
    for _round <- 1..3 do
      run = start(launcher, dir, [])

      {_, 0} =
        System.cmd("/usr/bin/python3", [
          "-c",
          @term_when_listening,
          "#{run.port}",
          "#{run.os_pid}"
        ])

      {status, output} = await_exit(run.handle, "")
      assert status == 0, output
      assert output =~ "[backend] stopped\n"
      assert File.ls!(run.tmpdir) == []
    end
  end

  @tag skip: not @root && "needs root to start the release as the user nobody"
  test "runs as another user from a read-only copy, KESTA_GREETING honoured",
       %{out: out, dir: dir} do
    # A copy as an installation lays it out (/usr/lib/kesta/desktop and
    # backend/), read-only for everybody.
    # The private folders must be reachable by nobody; the release's own are.
    File.chmod!(dir, 0o755)
    copy = Path.join(dir, "installed")
    File.mkdir_p!(copy)
    {_, 0} = System.cmd("cp", ["-a", Path.join(out, "desktop"), Path.join(out, "backend"), copy])
    {_, 0} = System.cmd("chmod", ["-R", "a-w", copy])
    on_exit(fn -> System.cmd("chmod", ["-R", "u+w", copy]) end)
    refute writable_by_nobody?(copy)
    release_files = snapshot(copy)

    # The private folders must be reachable by nobody; the release's own are.
    File.chmod!(dir, 0o755)

    run =
      start(Path.join(copy, "desktop"), dir, as: "nobody", env: [{"KESTA_GREETING", "read-only"}])

    socket = connect_when_listening(run)
    :gen_tcp.close(socket)
    assert %{status: 200, body: page} = request(run.port, "GET", "/")
    assert page =~ ~s(<p class="greeting" id="greeting">read-only</p>)

    {status, _elapsed_ms, output} = stop(run)
    assert status == 0, output
    assert snapshot(copy) == release_files
  end

  describe "with the reader of its output gone, as when the shell died" do
    # An inner sh, playing the shell, runs the launcher in the background
    # with the port's pipe on its standard input (held open until the outer
    # sh ends), a reader that is gone at once on its standard output, and
    # KESTA_SHELL_PID set to its own PID; it records the VM's PID and exit
    # status.
    @wrapper ~S"""
    exec 3<&0
    sh -c '
      KESTA_SHELL_PID=$$; export KESTA_SHELL_PID
      "$0" --no-halt <&3 2>"$1.err" & echo $! >"$1"
      wait $!; echo $? >"$2.new"; mv "$2.new" "$2"
    ' "$0" "$1" "$2" | true
    """

    for {name, watchdog, signal?, expected} <- [
          {"SIGTERM still stops it with status 0", "off", true, "0\n"},
          {"its watchdog stops it with status 1", "on", false, "1\n"}
        ] do
      test name, %{launcher: launcher, dir: dir} do
        pid_file = Path.join(dir, "pid")
        status_file = Path.join(dir, "status")
        port = free_port()

        Port.open({:spawn_executable, "/bin/sh"}, [
          :binary,
          args: ["-c", @wrapper, launcher, pid_file, status_file],
          env: [
            {~c"PORT", ~c"#{port}"},
            {~c"SECRET_KEY_BASE", String.to_charlist(@secret)},
            {~c"TMPDIR", String.to_charlist(dir)},
            {~c"KESTA_WATCHDOG", String.to_charlist(unquote(watchdog))},
            {~c"KESTA_SHELL_PID", false}
          ]
        ])

        on_exit(fn ->
          with false <- File.exists?(status_file), {:ok, pid} <- File.read(pid_file) do
            System.cmd("kill", ["-9", String.trim(pid)])
          end
        end)

        if unquote(signal?) do
          :gen_tcp.close(connect_when_listening(%{port: port, handle: nil}))
          # Its first line went nowhere, which ended the VM's standard I/O.
          Process.sleep(300)
          pid = pid_file |> File.read!() |> String.trim()
          {_, 0} = System.cmd("kill", ["-TERM", pid])
        end

        assert eventually(fn -> File.exists?(status_file) end, 15_000),
               "the backend did not end: #{File.read!(pid_file <> ".err")}"

        assert File.read!(status_file) == unquote(expected), File.read!(pid_file <> ".err")
      end
    end
  end

  test "under the shell, the end of standard input stops it with status 1, saying why",
       %{launcher: launcher, dir: dir} do
    # sh plays the shell: the VM is its child, with KESTA_SHELL_PID set to
    # sh's own PID, and its standard input is the port's pipe (an
    # asynchronous command's would be /dev/null).
    script = ~S"""
    KESTA_SHELL_PID=$$; export KESTA_SHELL_PID
    exec 3<&0
    "$0" --no-halt <&3 >"$1" 2>&1 & echo $! >"$3"
    wait $!; echo $? >"$2.new"; mv "$2.new" "$2"
    """

    [log, status_file, pid_file] = for name <- ~w(log status pid), do: Path.join(dir, name)
    port = free_port()

    handle =
      Port.open({:spawn_executable, "/bin/sh"}, [
        :binary,
        args: ["-c", script, launcher, log, status_file, pid_file],
        env: [
          {~c"PORT", ~c"#{port}"},
          {~c"SECRET_KEY_BASE", String.to_charlist(@secret)},
          {~c"TMPDIR", String.to_charlist(dir)},
          {~c"KESTA_WATCHDOG", false},
          {~c"KESTA_SHELL_PID", false}
        ]
      ])

    on_exit(fn ->
      with false <- File.exists?(status_file), {:ok, pid} <- File.read(pid_file) do
        System.cmd("kill", ["-9", String.trim(pid)])
      end
    end)

    :gen_tcp.close(connect_when_listening(%{port: port, handle: nil}))
    assert File.exists?(Path.join(dir, "desktop_heartbeat_kesta.sock"))
    refute File.exists?(status_file)

    # The shell's end: the pipe it held on the backend's standard input closes.
    Port.close(handle)
    assert eventually(fn -> File.exists?(status_file) end, 15_000), File.read!(log)
    output = File.read!(log)
    assert File.read!(status_file) == "1\n", output
    assert output =~ "[backend] warning: KestaShell: the shell is gone (standard input closed"
    assert output =~ "[backend] the shell is gone (stdin_closed), stopping"
    refute File.exists?(Path.join(dir, "desktop_heartbeat_kesta.sock"))
  end

  test "the launcher works through a symbolic link and ignores its arguments",
       %{launcher: launcher, dir: dir} do
    link = Path.join(dir, "elsewhere/desktop")
    File.mkdir_p!(Path.dirname(link))
    File.ln_s!(launcher, link)

    run = start(link, dir, args: ["--no-halt", "--unexpected", "two words"])
    :gen_tcp.close(connect_when_listening(run))
    assert {0, _elapsed_ms, _output} = stop(run)
  end

  test "a launcher without its release says so and fails", %{launcher: launcher, dir: dir} do
    alone = Path.join(dir, "desktop")
    File.cp!(launcher, alone)

    assert {output, 1} = System.cmd(alone, ["--no-halt"], stderr_to_stdout: true)
    assert output =~ "no backend release at #{dir}/backend"
  end

  describe "a start that cannot succeed ends with one line on standard error" do
    for {name, env, pattern} <- [
          {"without PORT", [{"PORT", nil}],
           "[backend] PORT is not set: this program is started by"},
          {"without SECRET_KEY_BASE", [{"SECRET_KEY_BASE", nil}],
           "[backend] SECRET_KEY_BASE is not set"},
          {"without either", [{"PORT", nil}, {"SECRET_KEY_BASE", nil}],
           "[backend] PORT and SECRET_KEY_BASE are not set"},
          {"with PORT=abc", [{"PORT", "abc"}], "PORT must be a decimal number"},
          {"with PORT=0", [{"PORT", "0"}], "PORT must be a decimal number"}
        ] do
      test name, %{launcher: launcher, dir: dir} do
        env = Map.merge(%{"SECRET_KEY_BASE" => @secret, "PORT" => "1"}, Map.new(unquote(env)))
        started = System.monotonic_time(:millisecond)
        {stderr, status} = stderr_of(launcher, dir, Enum.to_list(env))
        # At once: the VM's boot, and no waiting for anything after it.
        assert System.monotonic_time(:millisecond) - started < 5_000
        assert status == 1
        assert [line] = String.split(stderr, "\n", trim: true)
        assert line =~ unquote(pattern)
        refute stderr =~ @secret
      end
    end

    test "when the port is taken", %{launcher: launcher, dir: dir} do
      {:ok, taken} = :gen_tcp.listen(0, ip: {127, 0, 0, 1})
      {:ok, port} = :inet.port(taken)

      {stderr, status} =
        stderr_of(launcher, dir, [{"PORT", "#{port}"}, {"SECRET_KEY_BASE", @secret}])

      :gen_tcp.close(taken)
      assert status == 1

      assert String.split(stderr, "\n", trim: true) == [
               "[backend] cannot listen on 127.0.0.1:#{port}: address already in use"
             ]
    end
  end

  test "the release's environment: no distribution nor its cookie, and no crash dump unless asked",
       %{out: out} do
    version = Mix.Project.config()[:version]
    env_sh = Path.join([out, "backend", "releases", version, "env.sh"])

    for {given, expected} <- [
          {[], "none|0|interactive|no_distribution"},
          {[{"RELEASE_DISTRIBUTION", "sname"}], "none|0|interactive|no_distribution"},
          {[{"ERL_CRASH_DUMP_SECONDS", "5"}], "none|5|interactive|no_distribution"},
          {[{"ERL_CRASH_DUMP", "/tmp/x.dump"}], "none|unset|interactive|no_distribution"},
          {[{"RELEASE_MODE", "embedded"}], "none|0|embedded|no_distribution"}
        ] do
      script =
        ~s(. "$0"; printf '%s|%s|%s|%s' "$RELEASE_DISTRIBUTION" ) <>
          ~s("${ERL_CRASH_DUMP_SECONDS-unset}" "$RELEASE_MODE" "$RELEASE_COOKIE")

      clear = for name <- ~w(ERL_CRASH_DUMP ERL_CRASH_DUMP_SECONDS RELEASE_MODE), do: {name, nil}

      {printed, 0} = System.cmd("sh", ["-c", script, env_sh], env: clear ++ given)
      assert printed == expected, "with #{inspect(given)}"
    end
  end

  # --- running the release ---------------------------------------------------

  defp start(launcher, dir, opts) do
    n = System.unique_integer([:positive])
    # Private to the user the backend runs as, as the shell makes it.
    tmpdir = Path.join(dir, "tmp#{n}")
    cwd = Path.join(dir, "cwd#{n}")
    File.mkdir_p!(tmpdir)
    File.chmod!(tmpdir, 0o700)
    File.mkdir_p!(cwd)
    port = free_port()

    env =
      [
        {~c"PORT", ~c"#{port}"},
        {~c"SECRET_KEY_BASE", String.to_charlist(@secret)},
        {~c"TMPDIR", String.to_charlist(tmpdir)},
        {~c"KESTA_WATCHDOG", false},
        {~c"KESTA_SHELL_PID", false},
        {~c"KESTA_GREETING", false},
        {~c"RELEASE_MODE", false},
        {~c"RELEASE_TMP", false}
      ] ++ for({name, value} <- Keyword.get(opts, :env, []), do: {~c"#{name}", ~c"#{value}"})

    {executable, args} =
      case Keyword.get(opts, :as) do
        nil ->
          {launcher, Keyword.get(opts, :args, ["--no-halt"])}

        user ->
          {_, 0} = System.cmd("chown", [user, tmpdir])
          File.chmod!(cwd, 0o777)
          # setpriv execs, so the PID stays the launcher's, then the VM's.
          {System.find_executable("setpriv"),
           ["--reuid=#{user}", "--regid=nogroup", "--clear-groups", launcher, "--no-halt"]}
      end

    # A port keeps the child's standard input open, as the shell does: the
    # channel library's watchdog stops the VM when it closes.
    handle =
      Port.open({:spawn_executable, executable}, [
        :binary,
        :exit_status,
        :stderr_to_stdout,
        args: args,
        env: env,
        cd: cwd
      ])

    {:os_pid, os_pid} = Port.info(handle, :os_pid)
    %{handle: handle, os_pid: os_pid, port: port, tmpdir: tmpdir, cwd: cwd}
  end

  defp connect_when_listening(run, deadline \\ nil) do
    deadline = deadline || System.monotonic_time(:millisecond) + 60_000

    case :gen_tcp.connect({127, 0, 0, 1}, run.port, [:binary, active: false]) do
      {:ok, socket} ->
        socket

      {:error, _} ->
        receive do
          {port, {:exit_status, status}} when port == run.handle ->
            flunk("the backend exited with status #{status}: #{collect(run.handle)}")
        after
          5 -> :ok
        end

        if System.monotonic_time(:millisecond) > deadline, do: flunk("the backend never listened")
        connect_when_listening(run, deadline)
    end
  end

  defp eventually(check, timeout_ms) do
    deadline = System.monotonic_time(:millisecond) + timeout_ms

    Stream.repeatedly(fn ->
      Process.sleep(20)
      check.() or System.monotonic_time(:millisecond) > deadline
    end)
    |> Enum.find(& &1)

    check.()
  end

  # Sends SIGTERM and waits for the exit: {status, milliseconds, output}.
  defp stop(run) do
    started = System.monotonic_time(:millisecond)
    {_, 0} = System.cmd("kill", ["-TERM", Integer.to_string(run.os_pid)])
    {status, output} = await_exit(run.handle, "")
    {status, System.monotonic_time(:millisecond) - started, output}
  end

  defp await_exit(handle, output) do
    receive do
      {^handle, {:data, data}} -> await_exit(handle, output <> data)
      {^handle, {:exit_status, status}} -> {status, output <> collect(handle)}
    after
      10_000 -> flunk("the backend did not exit; output so far: #{output}")
    end
  end

  defp collect(handle, output \\ "") do
    receive do
      {^handle, {:data, data}} -> collect(handle, output <> data)
    after
      0 -> output
    end
  end

  defp recv_until(socket, marker, buffer \\ "") do
    if String.contains?(buffer, marker) do
      buffer
    else
      {:ok, data} = :gen_tcp.recv(socket, 0, 5_000)
      recv_until(socket, marker, buffer <> data)
    end
  end

  defp stderr_of(launcher, dir, env) do
    System.cmd("sh", ["-c", ~s("$0" --no-halt 2>&1 >/dev/null </dev/null), launcher],
      env: [{"TMPDIR", dir}, {"KESTA_WATCHDOG", "off"} | env]
    )
  end

  # --- the release on disk ---------------------------------------------------

  defp build_release do
    out = Path.join(System.tmp_dir!(), "kr-build-#{System.unique_integer([:positive])}")
    script = Path.expand("../../../scripts/build-backend.sh", __DIR__)
    {output, status} = System.cmd("bash", [script, out], stderr_to_stdout: true)
    assert status == 0, "scripts/build-backend.sh failed:\n#{output}"
    # Reachable by the user nobody, as an installed release would be.
    File.chmod!(out, 0o755)
    out
  end

  # Every file and folder of the release with its size and modification time.
  defp snapshot(out) do
    {listing, 0} = System.cmd("find", [Path.join(out, "backend"), "-printf", "%p %s %T@ %m\\n"])

    listing
  end

  defp writable_by_nobody?(out) do
    {_, status} =
      System.cmd("setpriv", [
        "--reuid=nobody",
        "--regid=nogroup",
        "--clear-groups",
        "sh",
        "-c",
        ~s(find "$0" -writable | grep -q .),
        Path.join(out, "backend")
      ])

    status == 0
  end
end
