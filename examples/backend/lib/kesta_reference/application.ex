defmodule KestaReference.Application do
  @moduledoc """
  Starts the backend from its environment (see `KestaReference.Config`).
  Its release (see `KestaShell.Release`) stops it within milliseconds of
  SIGTERM, through this application's stop.

  A start that cannot succeed ends the VM with one line on standard error
  instead of OTP's multi-line boot failure report.

  The shell passes `SECRET_KEY_BASE` to every backend. This one has nothing
  to sign with it (its page token is random, see `KestaReference.Token`), so
  it removes it from the VM's environment before anything else runs:
  programs the VM starts never inherit it.
  """

  use Application

  alias KestaReference.{Config, HTTP, Output}

  @impl Application
  def start(_type, _args) do
    # Read before the secret goes: whether it was given tells a start by
    # the shell from one by hand.
    env = System.get_env()
    forget_secret_key_base()
    greeting = Application.get_env(:kesta_reference, :greeting)

    with {:ok, config} <- Config.from_env(env, greeting),
         {:ok, pid} <- start_tree(config) do
      {:ok, pid}
    else
      {:error, message} ->
        IO.puts(:stderr, "[backend] #{message}")
        System.halt(1)
    end
  end

  @doc """
  Removes `SECRET_KEY_BASE` from the VM's environment; returns whether it
  was there.
  """
  @spec forget_secret_key_base() :: boolean()
  def forget_secret_key_base do
    was_set = System.get_env("SECRET_KEY_BASE") != nil
    System.delete_env("SECRET_KEY_BASE")
    was_set
  end

  @impl Application
  def stop(_state) do
    Output.say("[backend] stopped")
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
