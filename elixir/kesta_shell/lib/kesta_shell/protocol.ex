defmodule KestaShell.Protocol do
  @moduledoc false

  # Turns channel lines into messages and commands into lines.
  #
  # Every line is one compact JSON object. The shell sends
  # `{"type":"heartbeat"}` and `{"name":...,"payload":...,"type":"event"}`; the
  # backend sends `{"name":...,"payload":...,"type":"command"}`.
  #
  # JSON is handled by jiffy. Two of its defaults do not suit Elixir terms, so
  # payloads are converted before encoding:
  #
  #   * `nil` becomes JSON `null` (jiffy alone would write the string "nil");
  #     JSON `null` decodes to `nil`.
  #   * Map keys are written in sorted order, so a given payload always gives the
  #     same bytes (jiffy alone follows the map's internal order).
  #
  # Accepted in payloads: maps (not structs) whose keys are strings or atoms
  # other than `nil`, `true` and `false`, lists,
  # strings (valid UTF-8), numbers, booleans, `nil` and other atoms (written as
  # strings). Anything else, such as tuples, pids or a map with both `:a` and
  # `"a"` as keys, gives `{:error, reason}` and nothing is written.

  @typedoc "A message read from the shell."
  @type message :: :heartbeat | {:event, String.t(), term()}

  @typedoc "Why a line from the shell was skipped."
  @type decode_error ::
          :invalid_utf8
          | {:invalid_json, term()}
          | :not_an_object
          | :missing_type
          | {:unknown_type, term()}
          | :invalid_event

  @typedoc "Why a payload could not be encoded."
  @type encode_error ::
          {:invalid_string, binary()}
          | {:invalid_key, term()}
          | {:duplicate_key, String.t()}
          | {:improper_list, term()}
          | {:unsupported_value, term()}

  @doc """
  Decodes one line from the shell (without its terminator).
  """
  @spec decode_line(binary()) :: message() | {:error, decode_error()}
  def decode_line(line) when is_binary(line) do
    case decode_json(line) do
      {:ok, term} ->
        classify(term)

      # jiffy refuses invalid UTF-8 too; looked at only once a line has
      # failed, so that every good line is scanned once, by jiffy alone.
      {:error, _} = error ->
        if String.valid?(line), do: error, else: {:error, :invalid_utf8}
    end
  end

  defp decode_json(line) do
    {:ok, :jiffy.decode(line, [:return_maps, null_term: nil])}
  rescue
    error in ErlangError -> {:error, {:invalid_json, error.original}}
  end

  defp classify(%{"type" => "heartbeat"}), do: :heartbeat

  defp classify(%{"type" => "event", "name" => name} = message) when is_binary(name),
    do: {:event, name, Map.get(message, "payload")}

  defp classify(%{"type" => "event"}), do: {:error, :invalid_event}
  defp classify(%{"type" => type}), do: {:error, {:unknown_type, type}}
  defp classify(%{}), do: {:error, :missing_type}
  defp classify(_), do: {:error, :not_an_object}

  @doc """
  Encodes a command as one line, "\\n" included.
  """
  @spec encode_command(String.t(), term()) :: {:ok, binary()} | {:error, encode_error()}
  def encode_command(name, payload) when is_binary(name) do
    with {:ok, name} <- to_ejson(name),
         {:ok, payload} <- to_ejson(payload) do
      # A tuple-wrapped proplist is jiffy's ordered object form.
      message = {[{"name", name}, {"payload", payload}, {"type", "command"}]}
      {:ok, IO.iodata_to_binary([:jiffy.encode(message, [:use_nil]), ?\n])}
    end
  end

  defp to_ejson(term) do
    {:ok, convert(term)}
  catch
    {:unencodable, reason} -> {:error, reason}
  end

  defp convert(nil), do: :null
  defp convert(boolean) when is_boolean(boolean), do: boolean
  defp convert(atom) when is_atom(atom), do: Atom.to_string(atom)
  defp convert(number) when is_number(number), do: number

  defp convert(string) when is_binary(string) do
    if String.valid?(string), do: string, else: throw({:unencodable, {:invalid_string, string}})
  end

  defp convert(list) when is_list(list), do: convert_list(list, [], list)

  defp convert(%{__struct__: _} = struct), do: throw({:unencodable, {:unsupported_value, struct}})

  defp convert(map) when is_map(map) do
    pairs =
      map
      |> Enum.map(fn {key, value} -> {convert_key(key), value} end)
      |> Enum.sort_by(&elem(&1, 0))

    check_unique_keys(pairs)
    {Enum.map(pairs, fn {key, value} -> {key, convert(value)} end)}
  end

  defp convert(other), do: throw({:unencodable, {:unsupported_value, other}})

  defp convert_list([], acc, _whole), do: Enum.reverse(acc)

  defp convert_list([head | tail], acc, whole),
    do: convert_list(tail, [convert(head) | acc], whole)

  defp convert_list(_improper, _acc, whole), do: throw({:unencodable, {:improper_list, whole}})

  defp convert_key(key) when is_binary(key) do
    if String.valid?(key), do: key, else: throw({:unencodable, {:invalid_key, key}})
  end

  defp convert_key(key) when is_atom(key) and key not in [nil, true, false],
    do: Atom.to_string(key)

  defp convert_key(key), do: throw({:unencodable, {:invalid_key, key}})

  defp check_unique_keys([{key, _}, {key, _} | _]),
    do: throw({:unencodable, {:duplicate_key, key}})

  defp check_unique_keys([_ | rest]), do: check_unique_keys(rest)
  defp check_unique_keys([]), do: :ok
end
