defmodule KestaReference.Output do
  @moduledoc """
  The backend's progress lines on standard output, which the shell copies
  into its own output.
  """

  @doc """
  Writes a progress line to standard output, unless standard output is gone
  with the shell that read it. It writes to the VM's own writer, `:user`, and
  not through the caller's group leader: an application's group leader is
  its application master, which forwards the request but would never answer
  it once `:user` has died.
  """
  @spec say(String.t()) :: :ok
  def say(line) do
    case Process.whereis(:user) do
      nil -> :ok
      user -> IO.puts(user, line)
    end
  rescue
    # The writer ended while the line was on its way.
    _ in [ErlangError, ArgumentError] -> :ok
  end
end
