defmodule KestaShell.Release.Boot do
  @moduledoc false

  # A config provider that changes no configuration: the release step
  # (KestaShell.Release) makes it the release's first, so it runs early in
  # the boot, before the applications after stdlib start. There it
  #
  #   * takes over SIGTERM (KestaShell.Stop), so that the shell's stop ends
  #     the VM within milliseconds instead of a second;
  #   * loads, side by side (:code.ensure_modules_loaded/1), the modules the
  #     rest of the boot would load one at a time as each is first called:
  #     in interactive mode most of the time to the open port goes to
  #     loading code. Every module named would be loaded anyway; one that is
  #     missing only costs its share of the gain.
  #
  # Only a release built with the step runs it: under `mix test`, `iex -S
  # mix` or `mix run` SIGTERM keeps OTP's own handler.

  @behaviour Config.Provider

  @impl Config.Provider
  def init(%{preload: modules} = opts) when is_list(modules), do: opts

  @impl Config.Provider
  def load(config, %{preload: modules}) do
    :ok = KestaShell.Stop.release_booting()

    case KestaShell.Stop.install_sigterm_handler() do
      :ok ->
        :ok

      {:error, reason} ->
        # Logger has not started yet; OTP's own log has.
        :logger.warning(
          ~c"KestaShell: SIGTERM keeps OTP's own handler, which takes a second: ~p",
          [reason]
        )
    end

    _ = :code.ensure_modules_loaded(modules)
    config
  end
end
