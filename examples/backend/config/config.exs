import Config

# The shell copies the backend's standard output line by line into its own
# output and log, which carry the time: one line per record, marked like the
# backend's own lines, without the console's default blank line and time.
# The backend prints its own progress lines; the log adds notices, warnings
# and errors (the channel library's info lines would repeat those lines).
config :logger, level: :notice
config :logger, :console, format: {KestaReference.LogFormat, :format}
