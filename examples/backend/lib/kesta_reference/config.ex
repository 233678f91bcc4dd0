defmodule KestaReference.Config do
  @moduledoc """
  What one run of the backend needs to know, read from the environment the
  shell gives it.

  The shell always sets `PORT` (decimal) and `SECRET_KEY_BASE`. The secret is
  used once, to derive the page token, and is not kept: a process state that
  held it could end up in a crash report.
  """

  alias KestaReference.Token

  @enforce_keys [:port, :token]
  defstruct port: nil,
            token: nil,
            watchdog: true,
            listen_delay_ms: 0,
            socket_path: nil,
            store: KestaReference.EventStore,
            shell: KestaShell

  @typedoc """
  `:store` and `:shell` name the event store and the channel instance;
  `:socket_path` nil means the channel library's default path.
  """
  @type t :: %__MODULE__{
          port: :inet.port_number(),
          token: String.t(),
          watchdog: boolean(),
          listen_delay_ms: non_neg_integer(),
          socket_path: Path.t() | nil,
          store: atom(),
          shell: atom()
        }

  @doc """
  Builds the configuration from an environment map such as `System.get_env/0`.

  `KESTA_WATCHDOG` set to `off`, `false`, `no` or `0` turns off the channel
  library's watchdog, which otherwise ends the backend when the shell stops
  sending heartbeats or closes standard input: useful when running by hand.

  `KESTA_LISTEN_DELAY_MS` (default 0) holds the HTTP server back that many
  milliseconds, at most a minute, so that the shell's loading page can be
  seen, and tested, with a backend that would otherwise be ready at once.
  """
  @spec from_env(%{optional(String.t()) => String.t()}) :: {:ok, t()} | {:error, String.t()}
  def from_env(env) do
    with {:ok, port} <- port(Map.get(env, "PORT")),
         {:ok, secret} <- secret(Map.get(env, "SECRET_KEY_BASE")),
         {:ok, watchdog} <- watchdog(Map.get(env, "KESTA_WATCHDOG")),
         {:ok, delay} <- listen_delay(Map.get(env, "KESTA_LISTEN_DELAY_MS")) do
      {:ok,
       %__MODULE__{
         port: port,
         token: Token.derive(secret),
         watchdog: watchdog,
         listen_delay_ms: delay
       }}
    end
  end

  defp listen_delay(nil), do: {:ok, 0}

  defp listen_delay(text) do
    with true <- byte_size(text) in 1..5 and digits?(text),
         delay when delay <= 60_000 <- String.to_integer(text) do
      {:ok, delay}
    else
      _ -> {:error, "KESTA_LISTEN_DELAY_MS must be 0 to 60000, got #{inspect(text)}"}
    end
  end

  defp port(nil), do: {:error, "PORT is not set: give the HTTP port as a decimal number"}

  defp port(text) do
    # Plain digits only: Integer.parse would take "+80", "-1" or "80abc".
    with true <- byte_size(text) in 1..5 and digits?(text),
         port when port in 1..65_535 <- String.to_integer(text) do
      {:ok, port}
    else
      _ -> {:error, "PORT must be a decimal number from 1 to 65535, got #{inspect(text)}"}
    end
  end

  defp digits?(<<digit, rest::binary>>) when digit in ?0..?9, do: digits?(rest)
  defp digits?(<<>>), do: true
  defp digits?(_other), do: false

  # An empty secret is accepted, as the shell passes it on unchanged; the
  # token stays unguessable through its per-run random part.
  defp secret(nil), do: {:error, "SECRET_KEY_BASE is not set"}
  defp secret(secret), do: {:ok, secret}

  defp watchdog(nil), do: {:ok, true}

  defp watchdog(text) do
    case String.downcase(String.trim(text)) do
      value when value in ["", "on", "true", "yes", "1"] -> {:ok, true}
      value when value in ["off", "false", "no", "0"] -> {:ok, false}
      _ -> {:error, "KESTA_WATCHDOG must be on or off, got #{inspect(text)}"}
    end
  end
end
