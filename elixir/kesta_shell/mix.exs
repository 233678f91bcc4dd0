defmodule KestaShell.MixProject do
  use Mix.Project

  def project do
    [
      app: :kesta_shell,
      version: "0.1.0",
      elixir: "~> 1.14",
      elixirc_paths: elixirc_paths(Mix.env()),
      start_permanent: Mix.env() == :prod,
      deps: [],
      # KestaShell.HTTP is optional: an application that uses it brings
      # OTP's inets itself (see its doc).
      xref: [exclude: [:inets, :httpd_util]],
      description:
        "The backend's end of the Kesta desktop shell's channel: events from the shell, " <>
          "commands to it, a watchdog that stops the VM when the shell that started it is gone, " <>
          "a release step that makes a release the shell's backend, and a small web endpoint.",
      package: package(),
      docs: docs()
    ]
  end

  # jiffy comes from the Erlang/OTP installation (Debian's erlang-jiffy), not
  # from Hex; listing it here makes releases carry it (and xmerl, which its
  # .app file requires).
  def application do
    [extra_applications: [:logger, :jiffy]]
  end

  defp elixirc_paths(:test), do: ["lib", "test/support"]
  defp elixirc_paths(_), do: ["lib"]

  defp package do
    # No licence has been chosen for Kesta's own code yet (see
    # packaging/debian/copyright): one must be named here, and the
    # repository's address added under links, before the package is
    # published.
    [
      licenses: [],
      links: %{},
      files: ~w(lib mix.exs README.md .formatter.exs)
    ]
  end

  defp docs do
    [
      main: "readme",
      extras: ["README.md"],
      groups_for_modules: [
        Channel: [KestaShell, KestaShell.Handler],
        "Release and endpoint": [KestaShell.Release, KestaShell.HTTP],
        Testing: [KestaShell.TestShell]
      ]
    ]
  end
end
