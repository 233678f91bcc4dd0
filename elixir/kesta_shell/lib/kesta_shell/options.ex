defmodule KestaShell.Options do
  @moduledoc """
  Validates the options of `KestaShell.start_link/1` and fills in defaults.

  Every problem raises `ArgumentError` naming the option, so a bad child spec
  fails where it is written rather than later in the channel.

      iex> config = KestaShell.Options.validate!(socket_path: "/tmp/k.sock", watchdog: false)
      iex> {config.name, config.socket_path, config.max_line_bytes}
      {KestaShell, "/tmp/k.sock", 1048576}
  """

  @known [
    :name,
    :handler,
    :socket_path,
    :max_line_bytes,
    :watchdog,
    :heartbeat_timeout,
    :watch_stdin,
    :on_shell_gone
  ]

  @enforce_keys @known
  defstruct @known

  @typedoc "Validated options; `handler` is `nil` or `{module, arg}`."
  @type t :: %__MODULE__{
          name: GenServer.name(),
          handler: nil | {module(), term()},
          socket_path: Path.t(),
          max_line_bytes: pos_integer(),
          watchdog: boolean(),
          heartbeat_timeout: pos_integer(),
          watch_stdin: boolean(),
          on_shell_gone: nil | (KestaShell.shell_gone_reason() -> any())
        }

  @doc """
  Returns the socket path used when `:socket_path` is not given: a fixed name
  in the system's temporary folder, the same one the shell computes.
  """
  @spec default_socket_path() :: Path.t()
  def default_socket_path do
    Path.join(System.tmp_dir!(), "desktop_heartbeat_kesta.sock")
  end

  @doc """
  Checks `opts` and returns them with defaults applied; raises
  `ArgumentError` on an unknown option or a bad value.
  """
  @spec validate!(term()) :: t()
  def validate!(opts) do
    unless is_list(opts) and Keyword.keyword?(opts) do
      raise ArgumentError, "KestaShell options must be a keyword list, got: #{inspect(opts)}"
    end

    case Keyword.keys(opts) -- @known do
      [] ->
        :ok

      unknown ->
        raise ArgumentError,
              "unknown KestaShell option(s) #{inspect(Enum.uniq(unknown))}; " <>
                "known options are #{inspect(@known)}"
    end

    %__MODULE__{
      name: name!(Keyword.get(opts, :name, KestaShell)),
      handler: handler!(Keyword.get(opts, :handler)),
      socket_path: socket_path!(Keyword.get_lazy(opts, :socket_path, &default_socket_path/0)),
      max_line_bytes: pos_integer!(opts, :max_line_bytes, 1_048_576),
      watchdog: boolean!(opts, :watchdog, true),
      heartbeat_timeout: pos_integer!(opts, :heartbeat_timeout, 3000),
      watch_stdin: boolean!(opts, :watch_stdin, true),
      on_shell_gone: on_shell_gone!(Keyword.get(opts, :on_shell_gone))
    }
  end

  defp name!(name) when is_atom(name) and name not in [nil, true, false], do: name
  defp name!({:global, _} = name), do: name
  defp name!({:via, module, _} = name) when is_atom(module), do: name

  defp name!(other) do
    bad!(:name, other, "an atom, {:global, term} or {:via, module, term}")
  end

  defp handler!(nil), do: nil
  defp handler!({module, arg}) when is_atom(module), do: {handler_module!(module), arg}
  defp handler!(module) when is_atom(module), do: {handler_module!(module), []}
  defp handler!(other), do: bad!(:handler, other, "a module or {module, arg}")

  defp handler_module!(module) do
    if Code.ensure_loaded?(module) and function_exported?(module, :handle_event, 3) do
      module
    else
      bad!(
        :handler,
        module,
        "a loaded module that implements KestaShell.Handler (handle_event/3)"
      )
    end
  end

  defp socket_path!(path) when is_binary(path) and path != "" do
    path = Path.expand(path)

    if String.contains?(path, <<0>>), do: bad!(:socket_path, path, "a path without NUL bytes")

    case KestaShell.Socket.check_path(path) do
      :ok -> path
      {:error, expected} -> bad!(:socket_path, path, expected)
    end
  end

  defp socket_path!(other), do: bad!(:socket_path, other, "a non-empty string")

  defp pos_integer!(opts, key, default) do
    case Keyword.get(opts, key, default) do
      value when is_integer(value) and value > 0 -> value
      other -> bad!(key, other, "a positive integer")
    end
  end

  defp boolean!(opts, key, default) do
    case Keyword.get(opts, key, default) do
      value when is_boolean(value) -> value
      other -> bad!(key, other, "a boolean")
    end
  end

  defp on_shell_gone!(nil), do: nil
  defp on_shell_gone!(fun) when is_function(fun, 1), do: fun
  defp on_shell_gone!(other), do: bad!(:on_shell_gone, other, "a function of arity 1")

  defp bad!(key, value, expected) do
    raise ArgumentError,
          "invalid value for KestaShell option #{inspect(key)}: expected #{expected}, " <>
            "got: #{inspect(value)}"
  end
end
