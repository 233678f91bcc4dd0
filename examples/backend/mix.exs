defmodule KestaReference.MixProject do
  use Mix.Project

  def project do
    [
      app: :kesta_reference,
      version: "0.1.0",
      elixir: "~> 1.14",
      start_permanent: Mix.env() == :prod,
      elixirc_paths: elixirc_paths(Mix.env()),
      deps: deps(),
      aliases: aliases(),
      releases: releases()
    ]
  end

  def application do
    [
      mod: {KestaReference.Application, []},
      # crypto hashes the page's inline script and style for its content
      # security policy when the page module compiles; nothing calls it at
      # run time, so OpenSSL never loads in the running backend.
      extra_applications: [:logger, :crypto, :jiffy],
      # Only httpd is used, started stand-alone under our own supervisor:
      # inets is loaded but its application (the HTTP client's processes)
      # is never started.
      included_applications: [:inets]
    ]
  end

  defp elixirc_paths(:test), do: ["lib", "test/support"]
  defp elixirc_paths(_env), do: ["lib"]

  defp deps do
    [{:kesta_shell, path: "../../elixir/kesta_shell"}]
  end

  # The application reads its environment when it starts, so the test run
  # must not start it: each test starts the parts it needs with its own names.
  defp aliases do
    [test: "test --no-start"]
  end

  defp releases do
    [
      desktop: [
        include_erts: true,
        include_executables_for: [:unix],
        strip_beams: true,
        # There is no config/runtime.exs: evaluating one loads Elixir's
        # parser and the compiler's front end at every boot, for one value
        # that the application reads from the environment itself
        # (KESTA_GREETING, see KestaReference.Config).
        #
        # The channel library's step makes the release the shell's backend:
        # the launcher `desktop` beside it, no distribution, interactive
        # mode, the boot's code loaded side by side, the stop on SIGTERM in
        # milliseconds (see KestaShell.Release).
        steps: [&KestaShell.Release.desktop/1, :assemble]
      ]
    ]
  end
end
