defmodule KestaShell.LineBuffer do
  @moduledoc false

  # Splits the byte stream from the shell into lines, holding at most one
  # line's worth of bytes.
  #
  # Data arrives in arbitrary chunks; `feed/2` returns the lines completed by a
  # chunk, without their terminator ("\n", or "\r\n"), in order. A line
  # longer than the limit is never returned, not even in pieces: the first time
  # it is known to be too long, `:overlong` is returned once, and the rest of
  # that line is skipped up to its "\n". Memory stays bounded by the limit
  # whatever the peer sends.

  @enforce_keys [:max]
  defstruct max: nil, pending: [], size: 0, skipping: false

  @typedoc "A line buffer; `:max` is the longest line accepted, in bytes."
  @type t :: %__MODULE__{
          max: pos_integer(),
          pending: iodata(),
          size: non_neg_integer(),
          skipping: boolean()
        }

  @typedoc "What a chunk produced: a whole line, or notice of one line dropped."
  @type item :: {:line, binary()} | :overlong

  @doc """
  Returns an empty buffer that accepts lines of at most `max` bytes, not
  counting the terminator.
  """
  @spec new(pos_integer()) :: t()
  def new(max) when is_integer(max) and max > 0, do: %__MODULE__{max: max}

  @doc """
  Adds a chunk of bytes and returns the items it completed, oldest first,
  with the updated buffer.
  """
  @spec feed(t(), binary()) :: {[item()], t()}
  def feed(%__MODULE__{size: 0, skipping: false} = buffer, chunk)
      when byte_size(chunk) > 0 and binary_part(chunk, byte_size(chunk) - 1, 1) == "\n" do
    # The common case, as the socket delivers lines: one whole line and
    # nothing pending.
    line = binary_part(chunk, 0, byte_size(chunk) - 1)

    case :binary.match(line, "\n") do
      :nomatch -> {line_item([], line, buffer.max), buffer}
      _more -> split_feed(buffer, chunk)
    end
  end

  def feed(%__MODULE__{} = buffer, chunk) when is_binary(chunk), do: split_feed(buffer, chunk)

  defp split_feed(buffer, chunk) do
    # Only the new chunk is scanned for "\n": the pending part is known to
    # hold none, so a long line arriving in many chunks costs linear time.
    case :binary.split(chunk, "\n", [:global]) do
      [partial] ->
        keep_partial(buffer, partial, [])

      [first | more] ->
        {middle, [partial]} = Enum.split(more, -1)
        items = finish_first(buffer, first, [])
        items = Enum.reduce(middle, items, &line_item(&2, &1, buffer.max))
        keep_partial(%{buffer | pending: [], size: 0, skipping: false}, partial, items)
    end
  end

  @doc """
  Returns the number of bytes of an unfinished line held in the buffer.
  """
  @spec pending_bytes(t()) :: non_neg_integer()
  def pending_bytes(%__MODULE__{size: size}), do: size

  defp finish_first(%{skipping: true}, _tail, items), do: items

  defp finish_first(buffer, tail, items) do
    line_item(items, IO.iodata_to_binary([buffer.pending, tail]), buffer.max)
  end

  defp line_item(items, line, max) do
    line = strip_cr(line)
    if byte_size(line) > max, do: [:overlong | items], else: [{:line, line} | items]
  end

  defp strip_cr(""), do: ""

  defp strip_cr(line) do
    case :binary.last(line) do
      ?\r -> binary_part(line, 0, byte_size(line) - 1)
      _ -> line
    end
  end

  defp keep_partial(%{skipping: true} = buffer, _partial, items) do
    {Enum.reverse(items), buffer}
  end

  defp keep_partial(buffer, partial, items) do
    size = buffer.size + byte_size(partial)

    # One byte of slack: an unfinished line of max + 1 bytes may still end in
    # the "\r" of a "\r\n" terminator and so be within the limit.
    if size > buffer.max + 1 do
      {Enum.reverse([:overlong | items]), %{buffer | pending: [], size: 0, skipping: true}}
    else
      {Enum.reverse(items), %{buffer | pending: [buffer.pending, partial], size: size}}
    end
  end
end
