defmodule KestaReference.Config do
  @moduledoc """
  What one run of the backend needs to know, read from the environment the
  shell gives it, with the greeting from `KESTA_GREETING` when it is set.

  The shell always sets `PORT` (decimal) and `SECRET_KEY_BASE`. This
  backend has nothing to sign with the secret: `KestaReference.Application`
  removes it from the environment unread (see there). A start without
  either is not the shell's, and ends at once with one line naming what is
  missing (see `from_env/2`).
  """

  alias KestaReference.Token

  @default_greeting "Hello from the reference backend"

  @enforce_keys [:port, :token]
  defstruct port: nil,
            token: nil,
            greeting: @default_greeting,
            watchdog: :auto,
            listen_delay_ms: 0,
            socket_path: nil,
            store: KestaReference.EventStore,
            shell: KestaShell

  @typedoc """
  `:store` and `:shell` name the event store and the channel instance;
  `:socket_path` nil means the channel library's default path; `:watchdog`
  is the channel library's option of that name.
  """
  @type t :: %__MODULE__{
          port: :inet.port_number(),
          token: String.t(),
          greeting: String.t(),
          watchdog: :auto | false,
          listen_delay_ms: non_neg_integer(),
          socket_path: Path.t() | nil,
          store: atom(),
          shell: atom()
        }

  @doc """
  Builds the configuration from an environment map such as
  `System.get_env/0`. The greeting is `KESTA_GREETING` from that map when
  it is set, else `greeting` (the application's `:greeting`, the default
  when `nil`).

  `PORT` and `SECRET_KEY_BASE` must both be set (and not empty), as the
  shell sets them: without them the error names what is missing, for
  instance `"SECRET_KEY_BASE is not set: this program is started by the
  Kesta shell, which gives it PORT and SECRET_KEY_BASE"`.

  `KESTA_WATCHDOG` set to `off`, `false`, `no` or `0` keeps the channel
  library's watchdog off even when the shell started the backend; by
  default it arms only then (see `KestaShell.started_by_shell?/0`).

  `KESTA_LISTEN_DELAY_MS` (default 0) holds the HTTP server back that many
  milliseconds, at most a minute, so that the shell's loading page can be
  seen, and tested, with a backend that would otherwise be ready at once.
  """
  @spec from_env(%{optional(String.t()) => String.t()}, String.t() | nil) ::
          {:ok, t()} | {:error, String.t()}
  def from_env(env, greeting \\ nil) do
    with :ok <- started_by_shell(env),
         {:ok, port} <- port(Map.get(env, "PORT")),
         {:ok, watchdog} <- watchdog(Map.get(env, "KESTA_WATCHDOG")),
         {:ok, delay} <- listen_delay(Map.get(env, "KESTA_LISTEN_DELAY_MS")),
         {:ok, greeting} <- greeting(Map.get(env, "KESTA_GREETING", greeting)) do
      {:ok,
       %__MODULE__{
         port: port,
         token: Token.generate(),
         greeting: greeting,
         watchdog: watchdog,
         listen_delay_ms: delay
       }}
    end
  end

  @shell_variables ["PORT", "SECRET_KEY_BASE"]

  defp started_by_shell(env) do
    case Enum.filter(@shell_variables, &(Map.get(env, &1, "") == "")) do
      [] ->
        :ok

      [name] ->
        {:error,
         "#{name} is not set: this program is started by the Kesta shell, " <>
           "which gives it PORT and SECRET_KEY_BASE"}

      _both ->
        {:error,
         "PORT and SECRET_KEY_BASE are not set: this program is started by the Kesta shell, " <>
           "which gives it both"}
    end
  end

  defp greeting(nil), do: {:ok, @default_greeting}
  defp greeting(text) when is_binary(text), do: {:ok, text}
  defp greeting(other), do: {:error, "the greeting must be a string, got #{inspect(other)}"}

  defp listen_delay(nil), do: {:ok, 0}

  defp listen_delay(text) do
    with true <- byte_size(text) in 1..5 and digits?(text),
         delay when delay <= 60_000 <- String.to_integer(text) do
      {:ok, delay}
    else
      _ -> {:error, "KESTA_LISTEN_DELAY_MS must be 0 to 60000, got #{inspect(text)}"}
    end
  end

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

  defp watchdog(nil), do: {:ok, :auto}

  defp watchdog(text) do
    case String.downcase(String.trim(text)) do
      value when value in ["", "on", "true", "yes", "1"] -> {:ok, :auto}
      value when value in ["off", "false", "no", "0"] -> {:ok, false}
      _ -> {:error, "KESTA_WATCHDOG must be on or off, got #{inspect(text)}"}
    end
  end
end
