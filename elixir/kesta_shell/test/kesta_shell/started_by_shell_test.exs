defmodule KestaShell.StartedByShellTest do
  # The library in VMs of their own, started the way the shell starts the
  # backend or otherwise, to see what stops the whole system and with which
  # status.
  use KestaShell.Case, async: true

  @boot_timeout 30_000
  @exit_timeout 10_000

  # sh runs the VM in the foreground, so the VM's parent is that sh ($$),
  # with KESTA_SHELL_PID set as the shell would ("$7" = parent), to another
  # process ("other"), or not at all. Its standard input comes from the
  # port's pipe (/dev/stdin) or elsewhere; it records the VM's exit status,
  # which the port cannot report once closed. The status file appears whole.
  @run ~S'''
  case "$7" in
    parent) KESTA_SHELL_PID=$$; export KESTA_SHELL_PID ;;
    other) KESTA_SHELL_PID=1; export KESTA_SHELL_PID ;;
  esac
  "$1" -pa "$2" -e "$3" <"$4" >"$5" 2>&1
  echo $? >"$6.new"; mv "$6.new" "$6"
  '''

  # The same inside a pipeline whose reader is gone at once, as a shell's
  # that died: only standard error reaches the log.
  @run_lost_stdout ~S'''
  sh -c '
    KESTA_SHELL_PID=$$; export KESTA_SHELL_PID
    "$1" -pa "$2" -e "$3" <"$4" 2>"$5"
    echo $? >"$6.new"
  ' sh "$@" | true
  mv "$6.new" "$6"
  '''

  defp start_vm(origin, stdin, opts \\ []) do
    dir = tmp_dir!()
    tmpdir = Keyword.get(opts, :tmpdir, dir)
    files = Map.new(~w(log status pid env)a, &{&1, Path.join(dir, "#{&1}")})

    # An application of its own, so that stopping the system shuts the
    # library down through its supervision tree, as in a release. The
    # socket goes to the default path, in TMPDIR.
    code = """
    defmodule Child.App do
      use Application

      def start(_type, _args) do
        children = [{KestaShell, heartbeat_timeout: 60_000}]
        Supervisor.start_link(children, strategy: :one_for_one)
      end
    end

    spec = [description: ~c"child", vsn: ~c"1", modules: [Child.App], registered: [],
            applications: [:kernel, :stdlib, :elixir, :kesta_shell], mod: {Child.App, []}]
    :ok = :application.load({:application, :child, spec})
    {:ok, _} = Application.ensure_all_started(:child)
    {inherited, 0} = System.cmd("sh", ["-c", "printf %s \\"${KESTA_SHELL_PID-unset}\\""])
    # Whole or not at all: the watchdog may stop the VM meanwhile.
    File.write!(#{inspect(files.env <> ".new")}, inspect({System.get_env("KESTA_SHELL_PID"), inherited}))
    File.rename!(#{inspect(files.env <> ".new")}, #{inspect(files.env)})
    File.write!(#{inspect(files.pid)}, System.pid())
    # A backend that says something after its shell has gone.
    Process.sleep(300)
    IO.puts("a line nobody reads")
    Process.sleep(:infinity)
    """

    ebin = Path.dirname(:code.which(KestaShell))
    script = if Keyword.get(opts, :lost_stdout), do: @run_lost_stdout, else: @run

    args =
      ["-c", script, "sh", System.find_executable("elixir"), ebin, code, stdin] ++
        [files.log, files.status, origin]

    port =
      Port.open({:spawn_executable, "/bin/sh"}, [
        :binary,
        args: args,
        env: [{~c"TMPDIR", String.to_charlist(tmpdir)}, {~c"KESTA_SHELL_PID", false}]
      ])

    on_exit(fn ->
      # Never leave a VM behind.
      with false <- File.exists?(files.status), {:ok, pid} <- File.read(files.pid) do
        System.cmd("kill", ["-9", pid])
      end
    end)

    %{port: port, files: files, socket: Path.join(tmpdir, "desktop_heartbeat_kesta.sock")}
  end

  defp booted!(vm) do
    eventually(fn -> File.exists?(vm.files.pid) end, @boot_timeout)
  end

  defp exit_status!(vm) do
    eventually(fn -> File.exists?(vm.files.status) end, @exit_timeout + @boot_timeout)
    {File.read!(vm.files.status), File.read!(vm.files.log)}
  end

  test "under the shell, end of standard input stops the system with status 1 and says why" do
    for {label, stdin} <- [{"the shell's pipe closes", "/dev/stdin"}, {"/dev/null", "/dev/null"}] do
      vm = start_vm("parent", stdin)

      if stdin == "/dev/stdin" do
        booted!(vm)
        assert File.exists?(vm.socket), label
        refute File.exists?(vm.files.status), "#{label}: stopped before stdin closed"
        Port.close(vm.port)
      end

      {status, log} = exit_status!(vm)
      assert status == "1\n", "#{label}: #{log}"

      assert log =~
               "[error] KestaShell: the shell is gone (standard input closed (:eof)); " <>
                 "stopping the system with status 1",
             label

      refute File.exists?(vm.socket), "#{label}: socket file left behind"

      if File.exists?(vm.files.env) do
        # Read once, then gone from the VM and from what it starts.
        assert File.read!(vm.files.env) == ~s({nil, "unset"}), label
      end
    end
  end

  test "standard I/O lost with the shell's end stops the system, standard input still open" do
    # The port holds the VM's standard input open until sh ends, which is
    # after the VM has: no end of file can be what stops it.
    vm = start_vm("parent", "/dev/stdin", lost_stdout: true)
    {status, log} = exit_status!(vm)
    assert status == "1\n", log
    refute File.exists?(vm.socket), "socket file left behind"
  end

  test "without the shell as its parent, the VM never stops itself, whatever its standard input" do
    for {origin, note} <- [
          {"none", nil},
          {"other", "KESTA_SHELL_PID=1 is not this VM's parent"}
        ] do
      vm = start_vm(origin, "/dev/null")
      booted!(vm)
      # Standard input was at its end from the start.
      Process.sleep(1500)
      refute File.exists?(vm.files.status), "#{origin}: #{File.read!(vm.files.log)}"
      assert File.exists?(vm.socket), origin
      assert File.read!(vm.files.env) == ~s({nil, "unset"}), origin
      log = File.read!(vm.files.log)
      if note, do: assert(log =~ note, origin), else: refute(log =~ "KESTA_SHELL_PID")
      {_, 0} = System.cmd("kill", ["-9", File.read!(vm.files.pid)])
      assert {"137\n", _} = exit_status!(vm)
    end
  end

  test "under the shell, a shared folder is an error and the channel stays shut, without a crash loop" do
    shared = tmp_dir!()
    File.chmod!(shared, 0o755)
    vm = start_vm("parent", "/dev/stdin", tmpdir: shared)
    booted!(vm)
    Process.sleep(500)
    refute File.exists?(vm.files.status)
    refute File.exists?(vm.socket)
    log = File.read!(vm.files.log)
    assert [_once] = Regex.scan(~r/\[error\] KestaShell: the channel is not opened/, log)
    assert log =~ "is not private to this user (mode 0755"

    # The watchdog still watches for the shell's end.
    Port.close(vm.port)
    assert {"1\n", _} = exit_status!(vm)
  end
end
