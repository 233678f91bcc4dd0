defmodule KestaShell.ReleaseTest do
  # An application built the way the README says (test/fixtures/desktop_app:
  # the channel, the endpoint, config/runtime.exs, a rel/env.sh.eex of its
  # own and the release step), released with MIX_ENV=prod and started
  # through the launcher the step wrote, as the shell starts it. Slow: it
  # compiles the library and the application and assembles a release.
  use KestaShell.Case, async: true

  @moduletag :release
  @moduletag timeout: 300_000

  @library Path.expand("../..", __DIR__)

  setup_all do
    {root, app} = copy_fixture!("desktop_app")
    out = Path.join(root, "out")

    {output, status} =
      System.cmd("mix", ["release", "desktop", "--path", out, "--quiet"],
        cd: app,
        env: [
          {"KESTA_SHELL_PATH", @library},
          {"MIX_ENV", "prod"},
          {"MIX_BUILD_ROOT", Path.join(root, "_build")},
          {"MIX_BUILD_PATH", nil},
          {"MIX_EXS", nil}
        ],
        stderr_to_stdout: true
      )

    assert status == 0, output
    %{out: out}
  end

  test "lies beside its launcher, which starts it through a link as the shell does: " <>
         "its runtime.exs and env.sh honoured, no distribution, interactive mode",
       %{out: out} do
    assert File.ls!(out) |> Enum.sort() == ["backend", "desktop", "desktop.listen-fds"]
    assert File.stat!(Path.join(out, "desktop")).mode |> Bitwise.band(0o111) != 0
    before = snapshot(out)

    # Installed elsewhere and linked to, as a package lays it out.
    link = Path.join(tmp_dir!(), "desktop")
    File.ln_s!(Path.join(out, "desktop"), link)
    run = start(link, [{"DESKTOP_APP_GREETING", "from runtime.exs"}])

    # The first request, as soon as the port accepts, is answered.
    assert {:ok, {200, "from runtime.exs|kept|none|interactive|false"}} = first_get(run)
    # The launcher's process became the VM itself, which the shell signals.
    assert File.read!("/proc/#{run.os_pid}/comm") == "beam.smp\n"
    assert {0, _ms, _output} = stop(run)
    # Nothing written into the release at run time.
    assert snapshot(out) == before
  end

  test "stops on SIGTERM within milliseconds, in order: the tree, then the stop callback",
       %{out: out} do
    for moment <- [:running, :as_soon_as_listening] do
      run = start(Path.join(out, "desktop"), [])
      assert {:ok, {200, _}} = first_get(run)
      if moment == :running, do: Process.sleep(300)

      {status, elapsed_ms, output} = stop(run)
      assert status == 0, "#{moment}: #{output}"
      # OTP's own stop of a release takes over a second.
      assert elapsed_ms < 500, "#{moment}: SIGTERM to exit took #{elapsed_ms} ms"
      assert File.read!(run.marks) == "worker stopped\napplication stopped\n", "#{moment}"
      assert output =~ "SIGTERM received, stopping"
      # The channel's socket file went with the tree.
      assert File.ls!(run.tmpdir) == [], "#{moment}"
    end
  end

  test "serves on the socket the shell hands down, which the port never lacks", %{out: out} do
    # Bound and listening before the launcher starts, and without
    # SO_REUSEADDR, so that a VM binding the port itself would fail; the
    # wrapper execs the launcher, which keeps its process, as the shell's
    # child does.
    inode_file = Path.join(tmp_dir!(), "inode")

    wrapper = """
    import os, socket, sys
    s = socket.socket(); s.bind(("127.0.0.1", int(os.environ["PORT"]))); s.listen(64)
    if s.fileno() != 3: os.dup2(s.fileno(), 3)
    os.set_inheritable(3, True)
    open(sys.argv[1], "w").write(str(os.fstat(3).st_ino))
    os.environ["LISTEN_FDS"] = "1"; os.environ["LISTEN_PID"] = str(os.getpid())
    os.execv(sys.argv[2], [sys.argv[2], "--no-halt"])
    """

    run =
      start(System.find_executable("python3"), [],
        args: ["-c", wrapper, inode_file, Path.join(out, "desktop")]
      )

    assert {:ok, {200, _}} = first_get(run)
    assert File.read!("/proc/#{run.os_pid}/comm") == "beam.smp\n"
    # httpd listens on the very socket handed down, at descriptor 3.
    {:ok, target} = :file.read_link(~c"/proc/#{run.os_pid}/fd/3")
    assert List.to_string(target) == "socket:[#{File.read!(inode_file)}]"
    assert {0, _ms, _output} = stop(run)
  end

  defp start(launcher, env, opts \\ []) do
    tmpdir = tmp_dir!()
    marks = Path.join(tmp_dir!(), "marks")
    port = free_port()

    env =
      [
        {"PORT", "#{port}"},
        {"SECRET_KEY_BASE", "secret"},
        {"TMPDIR", tmpdir},
        {"DESKTOP_APP_MARKS", marks},
        {"KESTA_SHELL_PID", false},
        {"RELEASE_MODE", false},
        {"RELEASE_DISTRIBUTION", false},
        {"RELEASE_TMP", false},
        {"MIX_ENV", false}
      ] ++ env

    # A port holds the VM's standard input open, as the shell does.
    handle =
      Port.open({:spawn_executable, launcher}, [
        :binary,
        :exit_status,
        :stderr_to_stdout,
        args: Keyword.get(opts, :args, ["--no-halt"]),
        env: for({k, v} <- env, do: {~c"#{k}", if(v, do: ~c"#{v}", else: false)})
      ])

    {:os_pid, os_pid} = Port.info(handle, :os_pid)

    on_exit(fn ->
      if Port.info(handle), do: System.cmd("kill", ["-9", "#{os_pid}"])
    end)

    %{handle: handle, os_pid: os_pid, port: port, tmpdir: tmpdir, marks: marks}
  end

  # GET / on the first connection the port accepts; {status, body}.
  defp first_get(run, deadline \\ System.monotonic_time(:millisecond) + 60_000) do
    case :gen_tcp.connect({127, 0, 0, 1}, run.port, [:binary, active: false]) do
      {:ok, socket} ->
        request = "GET / HTTP/1.0\r\nHost: 127.0.0.1:#{run.port}\r\n\r\n"
        :ok = :gen_tcp.send(socket, request)
        {:ok, response} = recv_all(socket, "")
        [head, body] = String.split(response, "\r\n\r\n", parts: 2)
        [_version, status | _] = String.split(head, " ", parts: 3)
        {:ok, {String.to_integer(status), body}}

      {:error, _} ->
        if System.monotonic_time(:millisecond) > deadline, do: flunk("never listened")

        receive do
          {port, {:exit_status, status}} when port == run.handle ->
            flunk("the release exited with status #{status}")
        after
          2 -> first_get(run, deadline)
        end
    end
  end

  defp recv_all(socket, acc) do
    case :gen_tcp.recv(socket, 0, 10_000) do
      {:ok, data} -> recv_all(socket, acc <> data)
      {:error, :closed} -> {:ok, acc}
    end
  end

  # SIGTERM, then the exit: {status, milliseconds, output}.
  defp stop(run) do
    started = System.monotonic_time(:millisecond)
    {_, 0} = System.cmd("kill", ["-TERM", "#{run.os_pid}"])
    {status, output} = await_exit(run.handle, "")
    {status, System.monotonic_time(:millisecond) - started, output}
  end

  defp await_exit(handle, output) do
    receive do
      {^handle, {:data, data}} -> await_exit(handle, output <> data)
      {^handle, {:exit_status, status}} -> {status, output}
    after
      10_000 -> flunk("the release did not exit: #{output}")
    end
  end

  defp free_port do
    {:ok, socket} = :gen_tcp.listen(0, ip: {127, 0, 0, 1})
    {:ok, port} = :inet.port(socket)
    :gen_tcp.close(socket)
    port
  end

  defp snapshot(out) do
    {listing, 0} = System.cmd("find", [out, "-printf", "%p %s %T@ %m\\n"])
    listing
  end
end

defmodule KestaShell.ReleaseStepTest do
  use ExUnit.Case, async: true

  defp release(applications) do
    struct(Mix.Release,
      name: :desktop,
      version: "1",
      path: "/nowhere/rel/desktop",
      version_path: "/nowhere/rel/desktop/releases/1",
      steps: [:assemble],
      config_providers: [{Some.Provider, []}],
      options: [],
      applications: applications,
      boot_scripts: %{
        start: Enum.map(applications, fn {app, _} -> {app, :permanent} end),
        start_clean: Enum.map(applications, fn {app, _} -> {app, :none} end)
      }
    )
  end

  defp spec(app), do: [applications: Application.spec(app, :applications) || [], modules: []]

  test "lays the release out in backend/, loads its boot side by side first, " <>
         "finishes after :assemble, and leaves SASL out unless it is needed" do
    apps = [:kernel, :stdlib, :elixir, :logger, :inets, :sasl]

    base =
      Map.new(apps, &{&1, spec(&1)})
      |> Map.put(:kesta_shell, applications: [], modules: Application.spec(:kesta_shell, :modules))

    step = KestaShell.Release.desktop(release(base))
    assert step.path == "/nowhere/rel/desktop/backend"
    assert step.version_path == "/nowhere/rel/desktop/backend/releases/1"
    assert [:assemble, finish] = step.steps
    assert is_function(finish, 1)
    assert step.boot_scripts.start[:sasl] == :none

    assert [{KestaShell.Release.Boot, %{preload: preload}}, {Some.Provider, []}] =
             step.config_providers

    # Every name is one that exists: a missing one would only cost its
    # share of the gain, unseen.
    assert preload == Enum.uniq(preload)
    for module <- preload, do: assert(Code.ensure_loaded?(module), inspect(module))
    assert :httpd_manager in preload and KestaShell.Server in preload
    refute KestaShell.Release in preload or KestaShell.TestShell in preload

    with_sasl = Map.put(base, :needs_sasl, applications: [:sasl], modules: [])
    assert KestaShell.Release.desktop(release(with_sasl)).boot_scripts.start[:sasl] == :permanent

    assert [{KestaShell.Release.Boot, %{preload: []}} | _] =
             KestaShell.Release.desktop(release(base), preload: false).config_providers
  end

  test "must come before :assemble" do
    release = %{release(%{}) | steps: []}

    assert_raise Mix.Error, ~r/must come before :assemble/, fn ->
      KestaShell.Release.desktop(release)
    end
  end

  test "refuses unknown options and bad values, naming them" do
    release = release(%{})

    for {opts, message} <- [
          {[preload: :yes], ~r/option :preload: expected a boolean or a list of modules/},
          {[preload: ["Not.An.Atom"]], ~r/option :preload/},
          {[vm_flags: 1], ~r/option :vm_flags: expected a boolean/},
          {[listen_socket: :yes], ~r/option :listen_socket: expected a boolean/},
          {[vm_flag: true], ~r/unknown KestaShell.Release option\(s\) \[:vm_flag\]/},
          {:nope, ~r/must be a keyword list/}
        ] do
      assert_raise ArgumentError, message, fn -> KestaShell.Release.desktop(release, opts) end
    end
  end
end
