defmodule KestaShell.Release do
  @moduledoc """
  Makes a Mix release into a backend the Kesta shell starts: one release
  step, placed before `:assemble`.

      # mix.exs
      def project do
        [
          # ...
          releases: [
            desktop: [
              include_erts: true,
              steps: [&KestaShell.Release.desktop/1, :assemble]
            ]
          ]
        ]
      end

  `MIX_ENV=prod mix release desktop` then writes, in the release's folder
  (`_build/prod/rel/desktop`, or the one given with `--path`), the two
  things that go beside the `kesta` program:

      desktop     the launcher the shell starts
      backend/    the release

  and the release it assembles:

    * starts from the launcher, which execs the release's own start script
      (`backend/bin/NAME start`) down to the VM, so the VM keeps the PID the
      shell holds and signals. The launcher finds `backend/` through a
      symbolic link to itself, ignores its arguments (the shell passes
      `--no-halt`), and points `RELEASE_TMP` at `TMPDIR` (else
      `XDG_RUNTIME_DIR`, else `/tmp`): the installed release may be
      read-only;
    * runs without Erlang distribution (no epmd, no node port, no cookie of
      the release's on the command line) and writes no crash dump unless
      `ERL_CRASH_DUMP` or `ERL_CRASH_DUMP_SECONDS` asks for one;
    * runs in interactive mode (`RELEASE_MODE=embedded` in the environment
      still works);
    * loads the code its boot needs side by side, early in the boot;
    * stops within milliseconds of SIGTERM, in order: every application
      stops, newest first, its stop callback included, and the VM exits
      with status 0 (see `stop_system/1`);
    * leaves SASL out, unless an application of the release needs it;
    * starts four schedulers (two dirty of each kind) that sleep at once
      when idle.

  `config/runtime.exs` is honoured, as Mix does for every release: it is
  evaluated at each boot, without a second boot of the VM (unless you set
  `reboot_system_after_config: true`). What each of these costs and saves
  is in the library's README.

  The release's `rel/env.sh.eex` and `rel/vm.args.eex`, when you have them,
  are kept: the step's settings go first, so a line of yours can change
  any of them.

  ## Options

  `desktop/2` takes options, as `&KestaShell.Release.desktop(&1, preload:
  [MyApp.Web])`:

    * `:preload` - `true` (default) loads, early in the boot, what the boot
      of an application with this library is about to need: Logger's and
      the supervisors' modules, the library's, httpd's when `:inets` is in
      the release, and every module of the project's own application; a
      list of modules loads those instead of the project's own; `false`
      loads nothing ahead.
    * `:vm_flags` - `true` (default) puts the scheduler flags above first
      in `vm.args`; `false` leaves the VM's defaults (one scheduler a core).
    * `:listen_socket` - `true` (default) declares, with the file
      `desktop.listen-fds` beside the launcher, that the backend takes its
      listening socket from the shell: the shell then opens 127.0.0.1 at
      `PORT` itself before it starts the backend and hands the socket down
      as descriptor 3 (`LISTEN_FDS=1`, `LISTEN_PID` the backend's own
      process). The port is never free for another process to take, and the
      window shows the app as soon as the server accepts its first
      connection, rather than at the shell's next probe of the port. The
      launcher passes the socket on to `KestaShell.HTTP` (httpd's emulator
      flag `-httpd_PORT 3`); a server of your own takes it as shown by
      `listen_fd/0`. It must take it: with the socket held, binding `PORT`
      fails with `:eaddrinuse`. `false` writes no such file, and the server
      binds `PORT` itself.

  ## The handed-down socket in a server of your own

  Ranch (and so Cowboy, Plug.Cowboy and Phoenix) takes an opened socket as
  its `fd` socket option; give it together with the port and address:

      socket_opts =
        case KestaShell.Release.listen_fd() do
          {:ok, fd} -> [fd: fd, ip: {127, 0, 0, 1}, port: port]
          :error -> [ip: {127, 0, 0, 1}, port: port]
        end

  `:gen_tcp.listen(port, [{:fd, fd}, :inet, ...])` does the same for a
  server built on `:gen_tcp`.
  """

  @launcher "desktop"
  @release_folder "backend"
  @known [:preload, :vm_flags, :listen_socket]
  @listen_marker "desktop.listen-fds"

  # What the boot of an application with this library in its tree loads
  # before its port opens, besides the application's own modules, found by
  # listing the modules loaded by then. A name another version lacks is
  # skipped by the load.
  @boot_modules %{
    elixir: [
      Supervisor,
      Supervisor.Default,
      GenServer,
      Application,
      Access,
      Enum,
      Keyword,
      Map,
      List,
      Integer,
      String,
      String.Chars,
      String.Chars.List,
      String.Chars.Integer,
      String.Chars.BitString,
      List.Chars,
      List.Chars.BitString,
      IO,
      IO.ANSI,
      File,
      File.Stat,
      Path,
      System,
      Process,
      Task,
      Task.Supervised,
      Kernel,
      Code,
      Regex,
      :elixir_config
    ],
    logger: [
      Logger,
      Logger.App,
      Logger.Watcher,
      Logger.BackendSupervisor,
      Logger.Config,
      Logger.Backends.Console,
      Logger.Formatter,
      Logger.Handler,
      Logger.Filter
    ],
    kernel: [:gen_tcp, :inet_tcp, :inet, :prim_inet, :local_tcp],
    stdlib: [:io_lib_format, :re, :filelib, :calendar],
    inets: KestaShell.HTTP.start_modules()
  }

  # What starting the inets application (its HTTP client) loads, when the
  # release starts it rather than only loading it.
  @inets_start_modules [
    :inets_app,
    :inets_sup,
    :inets_trace,
    :httpc,
    :httpc_sup,
    :httpc_profile_sup,
    :httpc_manager,
    :httpc_handler_sup,
    :httpc_cookie
  ]

  # The library's modules that no boot needs: this one (Mix's, at build
  # time) and the test shell.
  @not_at_boot [__MODULE__, KestaShell.TestShell]

  @doc """
  The release step with the default options; see the module's doc.
  """
  @spec desktop(Mix.Release.t()) :: Mix.Release.t()
  def desktop(release), do: desktop(release, [])

  @doc """
  The release step with options; see "Options" in the module's doc. Raises
  `ArgumentError` on an unknown option or a bad value, and `Mix.Error` when
  the step is not placed before `:assemble`.
  """
  @spec desktop(Mix.Release.t(), keyword()) :: Mix.Release.t()
  def desktop(%{__struct__: Mix.Release} = release, opts) do
    opts = validate!(opts)

    unless :assemble in release.steps do
      Mix.raise(
        "KestaShell.Release.desktop/1 must come before :assemble in the release's :steps, " <>
          "as in steps: [&KestaShell.Release.desktop/1, :assemble]"
      )
    end

    layout = release.path
    path = Path.join(layout, @release_folder)
    version_path = Path.join([path, "releases", release.version])

    if File.exists?(version_path) and not Keyword.get(release.options, :overwrite, false) and
         not Mix.shell().yes?(
           "Release #{release.name}-#{release.version} already exists. Overwrite?"
         ) do
      # Nothing more is done, as Mix's own answer to the same question.
      %{release | steps: []}
    else
      release = without_sasl(%{release | path: path, version_path: version_path})
      boot = {KestaShell.Release.Boot, %{preload: preload(release, opts.preload)}}
      finish = fn assembled -> finish(assembled, layout, opts) end

      %{
        release
        | config_providers: [boot | release.config_providers],
          steps: insert_after_assemble(release.steps, finish)
      }
    end
  end

  @doc """
  Stops the system in order and at once, as the release's SIGTERM handler
  does: every application stops, newest first (so each supervision tree
  shuts down in order and each stop callback runs), then the VM halts with
  `status`. It returns at once, as `System.stop/1` does, and may be called
  from inside the applications it stops.

  `System.stop/1` does the same but, in OTP 25, takes a second longer in a
  VM without a shell, such as a release. The VM halts 1000 ms after the
  call, whatever is still stopping.
  """
  @spec stop_system(non_neg_integer()) :: :ok
  def stop_system(status \\ 0) when is_integer(status) and status >= 0 do
    KestaShell.Stop.stop_system(status)
  end

  @doc """
  The listening socket the shell handed down to this VM, as a descriptor
  for the `fd` option of `:gen_tcp.listen/2` or Ranch: `{:ok, 3}` when
  `LISTEN_FDS` is `"1"` and `LISTEN_PID` is this VM's process, else
  `:error` (a backend run by hand, under `mix`, or whose bundle does not
  declare the socket binds `PORT` itself). See the `:listen_socket` option.
  """
  @spec listen_fd() :: {:ok, 3} | :error
  def listen_fd do
    if System.get_env("LISTEN_FDS") == "1" and System.get_env("LISTEN_PID") == System.pid(),
      do: {:ok, 3},
      else: :error
  end

  defp validate!(opts) do
    :ok = KestaShell.Options.keywords!(opts, "KestaShell.Release", @known)

    preload =
      case Keyword.get(opts, :preload, true) do
        flag when is_boolean(flag) ->
          flag

        modules when is_list(modules) ->
          if Enum.all?(modules, &is_atom/1), do: modules, else: bad!(:preload, modules)

        other ->
          bad!(:preload, other)
      end

    vm_flags =
      case Keyword.get(opts, :vm_flags, true) do
        flag when is_boolean(flag) -> flag
        other -> bad!(:vm_flags, other)
      end

    listen_socket =
      case Keyword.get(opts, :listen_socket, true) do
        flag when is_boolean(flag) -> flag
        other -> bad!(:listen_socket, other)
      end

    %{preload: preload, vm_flags: vm_flags, listen_socket: listen_socket}
  end

  defp bad!(:preload, value) do
    KestaShell.Options.bad_value!(
      "KestaShell.Release",
      :preload,
      value,
      "a boolean or a list of modules"
    )
  end

  defp bad!(:listen_socket, value) do
    raise ArgumentError,
          "invalid value for KestaShell.Release option :listen_socket: expected a boolean, " <>
            "got: #{inspect(value)}"
  end

  defp bad!(:vm_flags, value) do
    KestaShell.Options.bad_value!("KestaShell.Release", :vm_flags, value, "a boolean")
  end

  defp insert_after_assemble([:assemble | rest], step), do: [:assemble, step | rest]

  defp insert_after_assemble([other | rest], step),
    do: [other | insert_after_assemble(rest, step)]

  # SASL serves release handling (hot upgrades), which a desktop backend
  # replaced by the shell's own updates does not use: starting it costs
  # boot time. Kept when an application of the release needs it.
  defp without_sasl(release) do
    needed? =
      Enum.any?(release.applications, fn {app, spec} ->
        app != :sasl and :sasl in Keyword.get(spec, :applications, [])
      end)

    if needed? or not Map.has_key?(release.applications, :sasl) do
      release
    else
      boot_scripts =
        Map.new(release.boot_scripts, fn {name, apps} ->
          {name, Keyword.replace(apps, :sasl, :none)}
        end)

      %{release | boot_scripts: boot_scripts}
    end
  end

  defp preload(_release, false), do: []

  defp preload(release, own) do
    apps = Map.keys(release.applications)

    own =
      case own do
        true -> own_modules(release)
        modules -> modules
      end

    library = release.applications |> Map.get(:kesta_shell, []) |> Keyword.get(:modules, [])

    common = for {app, modules} <- @boot_modules, app in apps, module <- modules, do: module

    inets_client =
      if release.boot_scripts.start[:inets] in [:permanent, :transient, :temporary],
        do: @inets_start_modules,
        else: []

    Enum.uniq(common ++ inets_client ++ library ++ own) -- @not_at_boot
  end

  # The modules of the project's own application(s): the one being
  # released, or an umbrella's.
  defp own_modules(release) do
    project = Mix.Project.config()

    apps =
      if Mix.Project.umbrella?(project),
        do: Map.keys(Mix.Project.apps_paths(project) || %{}),
        else: [project[:app]]

    for app <- apps,
        spec = Map.get(release.applications, app),
        spec != nil,
        module <- Keyword.get(spec, :modules, []),
        do: module
  end

  # --- after :assemble ------------------------------------------------------

  defp finish(release, layout, opts) do
    start_script = Path.join([release.path, "bin", Atom.to_string(release.name)])

    unless File.exists?(start_script) do
      Mix.raise(
        "the release has no start script #{start_script}, which the launcher execs: " <>
          "keep :unix in the release's :include_executables_for"
      )
    end

    prepend(Path.join(release.version_path, "env.sh"), env_sh())
    if opts.vm_flags, do: prepend(Path.join(release.version_path, "vm.args"), vm_args())

    launcher = Path.join(layout, @launcher)
    File.write!(launcher, launcher(release.name, opts.listen_socket))
    File.chmod!(launcher, 0o755)

    marker = Path.join(layout, @listen_marker)

    if opts.listen_socket do
      File.write!(marker, "")
    else
      _ = File.rm(marker)
    end

    release
  end

  # Puts `block` first in a file the release assembled, after its "#!" line
  # if it has one.
  defp prepend(file, block) do
    case File.read!(file) do
      "#!" <> _ = text ->
        [shebang, rest] = String.split(text, "\n", parts: 2)
        File.write!(file, [shebang, "\n", block, rest])

      text ->
        File.write!(file, [block, text])
    end
  end

  defp env_sh do
    ~S"""
    # --- set by KestaShell.Release; a line further down may change any of it

    # No Erlang distribution: the backend is reached over HTTP and the
    # channel only. A distributed node would start epmd listening on every
    # interface (and outliving the VM), open a node port and put a cookie
    # on the command line.
    export RELEASE_DISTRIBUTION=none

    # The start script puts the cookie on the VM's command line, which every
    # user can read. Without distribution it guards nothing, so it is not
    # the release's own (releases/COOKIE) but a word that says so.
    export RELEASE_COOKIE=no_distribution

    # A crash dump holds the memory of every process and would be written
    # into whatever folder the shell was started from: none, unless asked
    # for with ERL_CRASH_DUMP (where) or ERL_CRASH_DUMP_SECONDS.
    if [ -z "${ERL_CRASH_DUMP:-}" ] && [ -z "${ERL_CRASH_DUMP_SECONDS:-}" ]; then
      export ERL_CRASH_DUMP_SECONDS=0
    fi

    # Load code as it is first used rather than all of it at boot: the
    # port opens in about half the time.
    export RELEASE_MODE="${RELEASE_MODE:-interactive}"

    # --- end of KestaShell.Release's settings

    """
  end

  defp vm_args do
    """
    ## --- set by KestaShell.Release; a flag further down may change any of it
    ## An idle scheduler spins for a while before it sleeps. The backend
    ## shares a desktop's cores with the shell's web view, and mostly waits:
    ## sleep at once instead.
    +sbwt none
    +sbwtdcpu none
    +sbwtdio none
    ## One window's requests need few schedulers. Each of the default one a
    ## core (and ten dirty I/O threads) is started and set up at boot.
    +S 4
    +SDcpu 2
    +SDio 2
    ## --- end of KestaShell.Release's flags

    """
  end

  # The launcher's lines that pass a handed-down socket on to httpd: the VM
  # keeps the launcher's process (each script execs the next), so the
  # socket is this process's when LISTEN_PID names it.
  defp pass_socket_lines(false), do: ""

  defp pass_socket_lines(true) do
    ~S"""

    # The shell opened 127.0.0.1:PORT and handed it down as descriptor 3:
    # httpd takes a socket for its port from this emulator flag.
    if [ "${LISTEN_FDS:-}" = 1 ] && [ "${LISTEN_PID:-}" = "$$" ] && [ -n "${PORT:-}" ]; then
      ERL_ZFLAGS="${ERL_ZFLAGS:+$ERL_ZFLAGS }-httpd_$PORT 3"
      export ERL_ZFLAGS
    fi
    """
  end

  defp launcher(name, listen_socket) do
    """
    #!/bin/sh
    # The Kesta shell's backend launcher, written by KestaShell.Release. The
    # shell starts `desktop` from the folder of its own executable with the
    # argument "--no-halt"; the release lies beside this script in
    # `#{@release_folder}/`. Arguments are accepted and ignored: the release reads
    # what it needs (PORT, ...) from the environment.
    #
    # It execs the release's own start script, which sets up what the
    # release needs (env.sh, the runtime configuration) and execs down to
    # the VM: the process the shell started, and will send SIGTERM to,
    # becomes the VM itself, and its parent stays the shell.

    # Our real location, through a symbolic link to this script.
    case "$0" in
      */*) self=$0 ;;
      *) self=$(command -v -- "$0") || self=$0 ;;
    esac
    if [ -L "$self" ]; then
      self=$(readlink -f -- "$self") || {
        echo "desktop: cannot resolve the launcher's own path" >&2
        exit 1
      }
    fi
    case "$self" in
      */*) release="${self%/*}/#{@release_folder}" ;;
      *) release=#{@release_folder} ;;
    esac

    if [ ! -x "$release/bin/#{name}" ]; then
      echo "desktop: no backend release at $release" >&2
      exit 1
    fi

    # Whatever the start script writes goes to RELEASE_TMP, by default a
    # folder inside the release, which may be installed read-only. The
    # shell gives each run a private TMPDIR; without one, the user's own
    # runtime folder.
    RELEASE_TMP=${RELEASE_TMP:-${TMPDIR:-${XDG_RUNTIME_DIR:-/tmp}}}
    export RELEASE_TMP

    # Two values the start script would otherwise find with a program each
    # (cut and sed): the release's version, from the same file, and its
    # name. start_erl.data holds "ERTS_VERSION RELEASE_VERSION" without a
    # final newline, so `read` reports end of file while still setting both.
    if [ -z "${RELEASE_VSN:-}" ]; then
      { read -r _erts RELEASE_VSN || :; } 2>/dev/null <"$release/releases/start_erl.data"
      [ -n "${RELEASE_VSN:-}" ] && export RELEASE_VSN
    fi
    RELEASE_PROG=${RELEASE_PROG:-#{name}}
    export RELEASE_PROG
    #{pass_socket_lines(listen_socket)}
    exec "$release/bin/#{name}" start
    """
  end
end
