defmodule KestaReference.LogFormat do
  @moduledoc """
  The console log's format: `[backend] LEVEL: MESSAGE`, one line per
  record, as the shell copies the backend's output into its own log, which
  carries the time.

  A function rather than a format string such as `"[backend] $level:
  $message\\n"`: Logger compiles a string with regular expressions, which
  loads code that nothing else needs at start.
  """

  @doc "Formats one record for Logger's console backend."
  @spec format(Logger.level(), Logger.message(), Logger.Formatter.time(), keyword()) ::
          IO.chardata()
  def format(level, message, _timestamp, _metadata) do
    ["[backend] ", Atom.to_string(level), ": ", message, ?\n]
  end
end
