defmodule KestaShell.Case do
  @moduledoc """
  Test case template: `start_kesta!/1` starts an instance under the test's
  supervisor, with its own name, listening in a private folder that a
  `KestaShell.TestShell` made, and subscribes the test to it.

      use KestaShell.Case, async: true

      test "...", do: %{shell: shell, name: name} = start_kesta!(max_line_bytes: 64)
  """

  use ExUnit.CaseTemplate

  using do
    quote do
      import KestaShell.Case
      import KestaShell.TestShell, only: [assert_command: 3, assert_command: 4]
      alias KestaShell.TestShell
    end
  end

  alias KestaShell.TestShell

  @doc """
  Makes a fresh private folder (mode 0700; socket paths are limited to 107
  bytes, so it is short), removed after the test.
  """
  @spec tmp_dir!() :: Path.t()
  def tmp_dir! do
    dir = Path.join(System.tmp_dir!(), "ks-test-#{System.unique_integer([:positive])}")
    File.mkdir_p!(dir)
    File.chmod!(dir, 0o700)
    ExUnit.Callbacks.on_exit(fn -> File.rm_rf!(dir) end)
    dir
  end

  @doc """
  Starts a test shell (its socket in a private folder of its own) and
  KestaShell listening there with test defaults (watchdog off, the test
  subscribed) overridden by `opts`. Pass `connect: false` to leave the test
  shell unconnected.
  """
  @spec start_kesta!(keyword()) :: %{name: atom(), path: Path.t(), shell: pid()}
  def start_kesta!(opts \\ []) do
    {connect?, opts} = Keyword.pop(opts, :connect, true)
    n = System.unique_integer([:positive])
    name = Keyword.get(opts, :name, :"kesta_#{n}")
    shell_opts = Keyword.take(opts, [:deliver, :socket_path]) ++ [instance: name]
    shell_spec = Supervisor.child_spec({TestShell, shell_opts}, id: {:shell, n})
    shell = ExUnit.Callbacks.start_supervised!(shell_spec)

    defaults = [name: name, socket_path: TestShell.socket_path(shell), watchdog: false]
    opts = Keyword.merge(defaults, Keyword.delete(opts, :deliver))
    ExUnit.Callbacks.start_supervised!({KestaShell, opts})
    :ok = KestaShell.subscribe(server: opts[:name])

    if connect? do
      :ok = TestShell.connect(shell)
      ExUnit.Assertions.assert_receive({KestaShell, _, :connected})
    end

    %{name: opts[:name], path: opts[:socket_path], shell: shell}
  end

  @doc """
  Copies the application `test/fixtures/NAME` into a fresh folder of the
  system's temporary folder, removed after the module's tests, so that
  Mix writes nothing into the source tree: `{root, app}`, where `app` is
  the copy inside `root`. For `setup_all`.
  """
  @spec copy_fixture!(String.t()) :: {Path.t(), Path.t()}
  def copy_fixture!(name) do
    root = Path.join(System.tmp_dir!(), "ks-#{name}-#{System.unique_integer([:positive])}")
    File.mkdir_p!(root)
    ExUnit.Callbacks.on_exit(fn -> File.rm_rf!(root) end)
    app = Path.join(root, "app")
    File.cp_r!(Path.expand("../fixtures/#{name}", __DIR__), app)
    {root, app}
  end

  @doc "Polls `fun` every 10 ms until it returns truthy, or fails after `timeout` ms."
  @spec eventually((() -> as_boolean(term())), non_neg_integer()) :: term()
  def eventually(fun, timeout \\ 2000) do
    case fun.() do
      result when result not in [nil, false] ->
        result

      _ when timeout <= 0 ->
        ExUnit.Assertions.flunk("condition not met in time")

      _ ->
        Process.sleep(10)
        eventually(fun, timeout - 10)
    end
  end
end
