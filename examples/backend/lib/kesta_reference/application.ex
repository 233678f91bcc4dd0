defmodule KestaReference.Application do
  @moduledoc """
  Starts the backend from its environment (see `KestaReference.Config`) and
  takes over SIGTERM so that the VM stops within milliseconds.

  A start that cannot succeed ends the VM with one line on standard error
  instead of OTP's multi-line boot failure report.
  """

  use Application

  alias KestaReference.{Config, HTTP, Shutdown}

  @impl Application
  def start(_type, _args) do
    with {:ok, config} <- Config.from_env(System.get_env()),
         {:ok, pid} <- start_tree(config) do
      Shutdown.install()
      {:ok, pid}
    else
      {:error, message} ->
        IO.puts(:stderr, "[backend] #{message}")
        System.halt(1)
    end
  end

  @impl Application
  def stop(_state) do
    Shutdown.say("[backend] stopped")
  end

  defp start_tree(config) do
    case KestaReference.Supervisor.start_link(config) do
      {:ok, pid} ->
        {:ok, pid}

      {:error, {:shutdown, {:failed_to_start_child, HTTP, {:listen, posix}}}} ->
        {:error, "cannot listen on 127.0.0.1:#{config.port}: #{:inet.format_error(posix)}"}

      {:error, {:shutdown, {:failed_to_start_child, child, reason}}} ->
        {:error, "could not start #{inspect(child)}: #{inspect(reason)}"}

      {:error, reason} ->
        {:error, "could not start: #{inspect(reason)}"}
    end
  end
end
