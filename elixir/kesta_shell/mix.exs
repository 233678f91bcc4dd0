defmodule KestaShell.MixProject do
  use Mix.Project

  def project do
    [
      app: :kesta_shell,
      version: "0.1.0",
      elixir: "~> 1.14",
      elixirc_paths: elixirc_paths(Mix.env()),
      start_permanent: Mix.env() == :prod,
      deps: []
    ]
  end

  # jiffy comes from the Erlang/OTP installation (Debian's erlang-jiffy), not
  # from Hex; listing it here makes releases carry it (and xmerl, which its
  # .app file requires). crypto makes the staging folder's name unpredictable.
  def application do
    [extra_applications: [:logger, :crypto, :jiffy]]
  end

  defp elixirc_paths(:test), do: ["lib", "test/support"]
  defp elixirc_paths(_), do: ["lib"]
end
