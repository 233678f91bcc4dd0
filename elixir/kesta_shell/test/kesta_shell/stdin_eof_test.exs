defmodule KestaShell.StdinEofTest do
  # Runs the library in a separate VM, as a release would, to see the default
  # on_shell_gone stop the whole system when standard input ends.
  use KestaShell.Case, async: true

  @boot_timeout 30_000
  @exit_timeout 10_000

  # sh runs the VM in the foreground, its standard input read from the
  # port's pipe (/dev/stdin) or elsewhere, and records its exit status, which
  # the port cannot report once we have closed it. The status file appears
  # whole, by rename.
  @wrapper ~S'"$1" -pa "$2" -e "$3" <"$4" >"$5" 2>&1; echo $? >"$6.new"; mv "$6.new" "$6"'
  # The same, with standard output going to a reader that is gone at once,
  # as a shell's that died: only standard error reaches the log.
  @wrapper_lost_stdout ~S'{ "$1" -pa "$2" -e "$3" <"$4" 2>"$5"; echo $? >"$6.new"; } | true; mv "$6.new" "$6"'

  defp start_vm(dir, stdin, wrapper \\ @wrapper) do
    files = Map.new(~w(log status pid)a, &{&1, Path.join(dir, "#{&1}")})
    socket_path = Path.join(dir, "shell.sock")

    # An application of its own, so that stopping the system shuts the
    # library down through its supervision tree, as in a release.
    code = """
    defmodule Child.App do
      use Application

      def start(_type, _args) do
        children = [{KestaShell, socket_path: #{inspect(socket_path)}, heartbeat_timeout: 60_000}]
        Supervisor.start_link(children, strategy: :one_for_one)
      end
    end

    spec = [description: ~c"child", vsn: ~c"1", modules: [Child.App], registered: [],
            applications: [:kernel, :stdlib, :elixir, :kesta_shell], mod: {Child.App, []}]
    :ok = :application.load({:application, :child, spec})
    {:ok, _} = Application.ensure_all_started(:child)
    File.write!(#{inspect(files.pid)}, System.pid())
    # A backend that says something after its shell has gone.
    Process.sleep(300)
    IO.puts("a line nobody reads")
    Process.sleep(:infinity)
    """

    ebin = Path.dirname(:code.which(KestaShell))

    args =
      ["-c", wrapper, "sh", System.find_executable("elixir"), ebin, code, stdin] ++
        [files.log, files.status]

    port = Port.open({:spawn_executable, "/bin/sh"}, [:binary, args: args])

    on_exit(fn ->
      # Never leave a VM behind if the test failed before it stopped.
      with false <- File.exists?(files.status), {:ok, pid} <- File.read(files.pid) do
        System.cmd("kill", ["-9", pid])
      end
    end)

    {port, socket_path, files}
  end

  test "end of standard input stops the system with status 0" do
    cases = [
      # The shell going away: the pipe it held closes.
      {"port closed", "/dev/stdin", :close_port},
      # Started with nothing on standard input: stops at once (the port
      # closes by itself when sh exits).
      {"/dev/null", "/dev/null", :wait}
    ]

    for {label, stdin, action} <- cases do
      dir = tmp_dir!()
      {port, socket_path, files} = start_vm(dir, stdin)

      if action == :close_port do
        eventually(fn -> File.exists?(files.pid) end, @boot_timeout)
        assert File.exists?(socket_path), label
        refute File.exists?(files.status), "#{label}: stopped before stdin closed"
        Port.close(port)
      end

      eventually(fn -> File.exists?(files.status) end, @exit_timeout + @boot_timeout)
      log = File.read!(files.log)
      assert File.read!(files.status) == "0\n", "#{label}: #{log}"
      assert log =~ "KestaShell: the shell is gone (standard input closed", label
      refute File.exists?(socket_path), "#{label}: socket file left behind"
    end
  end

  test "standard I/O lost with the shell's end stops the system, standard input still open" do
    dir = tmp_dir!()
    # The port holds the VM's standard input open until sh ends, which is
    # after the VM has: no end of file can be what stops it.
    {_port, socket_path, files} = start_vm(dir, "/dev/stdin", @wrapper_lost_stdout)
    eventually(fn -> File.exists?(files.status) end, @exit_timeout + @boot_timeout)
    assert File.read!(files.status) == "0\n", File.read!(files.log)
    refute File.exists?(socket_path), "socket file left behind"
  end
end
