defmodule KestaShell.DefaultPathTest do
  # Sets TMPDIR, which System.tmp_dir!/0 reads for the whole VM: not async.
  use KestaShell.Case, async: false

  @old_path "/tmp/desktop_heartbeat_kesta.sock"

  setup do
    previous = System.get_env("TMPDIR")

    on_exit(fn ->
      if previous, do: System.put_env("TMPDIR", previous), else: System.delete_env("TMPDIR")
    end)
  end

  # Starts an instance with the default socket path under TMPDIR=`tmpdir`,
  # and a test shell connected to it.
  defp start_in(tmpdir) do
    System.put_env("TMPDIR", tmpdir)
    name = :"kesta_default_#{System.unique_integer([:positive])}"
    start_supervised!({KestaShell, name: name, watchdog: false})
    :ok = KestaShell.subscribe(server: name)
    path = KestaShell.status(server: name).socket_path
    shell = start_supervised!({TestShell, socket_path: path}, id: name)
    :ok = TestShell.connect(shell)
    assert_receive {KestaShell, ^name, :connected}
    %{name: name, path: path, shell: shell}
  end

  @tag :foreign_user
  test "another user's file or listener at the old shared path changes nothing" do
    plants = [
      listener: """
      s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
      s.bind(path)
      s.listen(8)
      """,
      file: """
      with open(path, "w") as f:
          f.write("someone else's")
      """
    ]

    for {kind, make} <- plants do
      # Planted only where nothing is (other runs on this machine may use the
      # old path too, and what they leave there is just as foreign), and
      # removed as soon as the check is done.
      planted = unless File.exists?(@old_path), do: plant_as_daemon(make)

      private = tmp_dir!()
      %{name: name, path: path, shell: shell} = start_in(private)
      assert path == Path.join(private, "desktop_heartbeat_kesta.sock"), "#{kind}"
      TestShell.event(shell, "menu_click", %{"with" => "#{kind}"})
      assert_receive {KestaShell, ^name, {:event, "menu_click", %{"with" => _}}}
      assert :ok = KestaShell.notify("t", "b", server: name)
      assert_command(shell, "notify", %{"title" => "t"})
      stop_supervised!({KestaShell, name})

      if planted do
        # Left as it was.
        assert %File.Stat{uid: 1} = File.lstat!(@old_path)
        remove_plant(planted)
      end
    end
  end

  test "two backends, each with its own TMPDIR, each get their own channel" do
    first = start_in(tmp_dir!())
    second = start_in(tmp_dir!())
    assert first.path != second.path

    for {from, to} <- [{first, second}, {second, first}] do
      TestShell.event(from.shell, "menu_click", %{"to" => "#{from.name}"})
      name = from.name
      other = to.name
      assert_receive {KestaShell, ^name, {:event, "menu_click", _}}
      refute_receive {KestaShell, ^other, {:event, _, _}}, 100

      assert :ok = KestaShell.notify("only", "#{name}", server: name)
      assert_command(from.shell, "notify", %{"title" => "only"})
      refute_received {TestShell, _, {:command, _, %{"body" => _}}}
    end
  end

  # Makes the old path as the user daemon (uid 1) with `make`, a piece of
  # Python that creates `path`, in a process that removes it again, if it
  # is still the same file, once told to.
  defp plant_as_daemon(make) do
    script = """
    import os, socket, sys
    path = sys.argv[1]
    #{make}
    os.chmod(path, 0o666)
    mine = os.lstat(path).st_ino
    print("ready", flush=True)
    sys.stdin.readline()
    if os.lstat(path).st_ino == mine:
        os.unlink(path)
    print("gone", flush=True)
    """

    args =
      ~w(--reuid=daemon --regid=daemon --clear-groups /usr/bin/python3 -c) ++ [script, @old_path]

    port =
      Port.open({:spawn_executable, System.find_executable("setpriv")}, [:binary, args: args])

    on_exit(fn -> close_quietly(port) end)
    await_output(port, "ready")
    port
  end

  defp remove_plant(port) do
    Port.command(port, "quit\n")
    await_output(port, "gone")
    close_quietly(port)
  end

  # The port closes by itself once the script has ended.
  defp close_quietly(port) do
    Port.close(port)
  rescue
    ArgumentError -> :ok
  end

  # Waits for the whole line: a line may come in pieces, and the script
  # must not find its output closed while it still writes.
  defp await_output(port, word, seen \\ "") do
    receive do
      {^port, {:data, data}} ->
        seen = seen <> data
        if seen =~ word <> "\n", do: :ok, else: await_output(port, word, seen)
    after
      5000 -> flunk("the other user's #{@old_path}: no #{inspect(word)} in #{inspect(seen)}")
    end
  end
end
