# The application itself is not started (see the test alias in mix.exs): each
# test starts its own backend tree. What that tree needs is started here.
{:ok, _} = Application.ensure_all_started(:kesta_shell)
{:ok, _} = Application.ensure_all_started(:crypto)
:ok = Application.ensure_loaded(:inets)

# Every level, so that tests that read the log see everything.
Logger.configure(level: :debug)

ExUnit.start()
