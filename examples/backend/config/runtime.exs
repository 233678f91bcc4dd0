import Config

# Read when the release boots (and by mix at start in development and
# tests), not when it is built: what a deployment may change without a new
# build. Elixir's release tool evaluates this file in the booting VM.
config :kesta_reference,
  greeting: System.get_env("KESTA_GREETING", "Hello from the reference backend")
