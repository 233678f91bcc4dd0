defmodule KestaShell.Case do
  @moduledoc """
  Test case template: `start_kesta!/1` starts an instance under the test's
  supervisor, with its own name and socket folder, events sent to the test.

      use KestaShell.Case, async: true

      test "...", do: %{path: path} = start_kesta!(max_line_bytes: 64)
  """

  use ExUnit.CaseTemplate

  using do
    quote do
      import KestaShell.Case
      alias KestaShell.FakeShell
    end
  end

  @doc """
  Makes a fresh short folder (socket paths are limited to 107 bytes), removed
  after the test.
  """
  @spec tmp_dir!() :: Path.t()
  def tmp_dir! do
    dir = Path.join(System.tmp_dir!(), "ks-test-#{System.unique_integer([:positive])}")
    File.mkdir_p!(dir)
    ExUnit.Callbacks.on_exit(fn -> File.rm_rf!(dir) end)
    dir
  end

  @doc """
  Starts KestaShell with test defaults (watchdog off, handler reporting to
  the calling process) overridden by `opts`; returns name, path and folder.
  """
  @spec start_kesta!(keyword()) :: %{name: atom(), path: Path.t(), dir: Path.t()}
  def start_kesta!(opts \\ []) do
    dir = tmp_dir!()
    name = :"kesta_#{System.unique_integer([:positive])}"

    defaults = [
      name: name,
      socket_path: Path.join(dir, "shell.sock"),
      handler: {KestaShell.TestHandler, self()},
      watchdog: false
    ]

    opts = Keyword.merge(defaults, opts)
    ExUnit.Callbacks.start_supervised!({KestaShell, opts})
    %{name: opts[:name], path: opts[:socket_path], dir: dir}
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
