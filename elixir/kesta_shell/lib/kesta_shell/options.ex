defmodule KestaShell.Options do
  @moduledoc false

  # Validates the options of KestaShell.start_link/1 and fills in defaults.
  # Every problem raises ArgumentError naming the option, so a bad child spec
  # fails where it is written rather than later in the channel.

  @known [
    :name,
    :handler,
    :socket_path,
    :max_line_bytes,
    :watchdog,
    :heartbeat_timeout,
    :watch_stdin,
    :on_shell_gone,
    :send_timeout,
    :max_queued_commands
  ]

  @enforce_keys @known
  defstruct @known

  @type t :: %__MODULE__{
          name: GenServer.name(),
          handler: nil | {module(), term()},
          socket_path: Path.t(),
          max_line_bytes: pos_integer(),
          watchdog: :auto | boolean(),
          heartbeat_timeout: pos_integer(),
          watch_stdin: boolean(),
          on_shell_gone: nil | (KestaShell.shell_gone_reason() -> any()),
          send_timeout: pos_integer(),
          max_queued_commands: pos_integer()
        }

  @doc false
  @spec known() :: [atom()]
  def known, do: @known

  @doc false
  @spec default_socket_path() :: Path.t()
  def default_socket_path do
    Path.join(System.tmp_dir!(), "desktop_heartbeat_kesta.sock")
  end

  @doc false
  # Raises unless `opts` is a keyword list of `known` keys only; `owner`
  # names whose options they are in the message.
  @spec keywords!(term(), String.t(), [atom()]) :: :ok
  def keywords!(opts, owner, known) do
    unless is_list(opts) and Keyword.keyword?(opts) do
      raise ArgumentError, "#{owner} options must be a keyword list, got: #{inspect(opts)}"
    end

    case Keyword.keys(opts) -- known do
      [] ->
        :ok

      unknown ->
        raise ArgumentError,
              "unknown #{owner} option(s) #{inspect(Enum.uniq(unknown))}; " <>
                "known options are #{inspect(known)}"
    end
  end

  @doc false
  @spec validate!(term()) :: t()
  def validate!(opts) do
    :ok = keywords!(opts, "KestaShell", @known)

    %__MODULE__{
      name: name!(Keyword.get(opts, :name, KestaShell)),
      handler: handler!(Keyword.get(opts, :handler)),
      socket_path: socket_path!(Keyword.get_lazy(opts, :socket_path, &default_socket_path/0)),
      max_line_bytes: pos_integer!(opts, :max_line_bytes, 1_048_576),
      watchdog: watchdog!(Keyword.get(opts, :watchdog, :auto)),
      heartbeat_timeout: pos_integer!(opts, :heartbeat_timeout, 3000),
      watch_stdin: boolean!(opts, :watch_stdin, true),
      on_shell_gone: on_shell_gone!(Keyword.get(opts, :on_shell_gone)),
      send_timeout: pos_integer!(opts, :send_timeout, 5000),
      max_queued_commands: pos_integer!(opts, :max_queued_commands, 100)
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
    if Code.ensure_loaded?(module) and
         (function_exported?(module, :handle_event, 4) or
            function_exported?(module, :handle_event, 3)) do
      module
    else
      bad!(
        :handler,
        module,
        "a loaded module that implements KestaShell.Handler (handle_event/4)"
      )
    end
  end

  defp socket_path!(path) when is_binary(path) and path != "" do
    path = Path.expand(path)
    max = KestaShell.Socket.max_path_bytes()

    cond do
      String.contains?(path, <<0>>) -> bad!(:socket_path, path, "a path without NUL bytes")
      byte_size(path) > max -> bad!(:socket_path, path, "a path of at most #{max} bytes")
      true -> path
    end
  end

  defp socket_path!(other), do: bad!(:socket_path, other, "a non-empty string")

  defp watchdog!(value) when value in [:auto, true, false], do: value
  defp watchdog!(other), do: bad!(:watchdog, other, ":auto, true or false")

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

  defp bad!(key, value, expected), do: bad_value!("KestaShell", key, value, expected)

  @doc false
  # Raises the error for a bad value of option `key` of `owner`'s.
  @spec bad_value!(String.t(), atom(), term(), String.t()) :: no_return()
  def bad_value!(owner, key, value, expected) do
    raise ArgumentError,
          "invalid value for #{owner} option #{inspect(key)}: expected #{expected}, " <>
            "got: #{inspect(value)}"
  end
end
