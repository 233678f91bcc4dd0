defmodule KestaShell.Socket do
  @moduledoc false

  # The listening Unix socket, opened only where no other user can reach it,
  # and the check of who connects to it.
  #
  # The shell makes a fresh folder of mode 0700 for each run and starts the
  # backend with TMPDIR pointing at it, so the default path lies in a folder
  # that only our user can enter. That is checked rather than assumed: a
  # folder owned by someone else, or open to the group or to others (such as
  # /tmp itself), is refused, because there another user could take the
  # path first, or connect, or watch. Inside a private folder the socket is
  # bound directly at its path; it is made mode 0600 as well.
  #
  # A file already at the path is probed before anything is removed: if a
  # listener answers, another backend is running there and start fails with
  # {:already_listening, path}; a file nobody answers on is what a killed
  # backend leaves behind, and is replaced.
  #
  # Each accepted peer's uid (SO_PEERCRED) must be ours.

  require Logger

  # SOL_SOCKET and SO_PEERCRED as defined by Linux's generic socket ABI
  # (x86, ARM, RISC-V and most others). Architectures with their own numbers
  # are refused at start rather than risk reading the wrong option.
  @sol_socket 1
  @so_peercred 17
  @own_numbering ["alpha", "hppa", "mips", "parisc", "powerpc", "ppc", "sparc"]

  # sun_path holds 108 bytes including the final NUL.
  @max_path_bytes 107

  # How long a listener found at the path has to accept a probe.
  @probe_timeout 1000

  @enforce_keys [:socket, :path, :uid, :file_id]
  defstruct @enforce_keys

  @type t :: %__MODULE__{
          socket: :gen_tcp.socket(),
          path: Path.t(),
          uid: non_neg_integer(),
          file_id: {integer(), integer(), integer()}
        }

  @typedoc "Why the channel was not opened."
  @type listen_error ::
          {:folder_not_private, Path.t(), String.t()}
          | {:already_listening, Path.t()}
          | {:unsupported_platform, term()}
          | term()

  @doc false
  @spec max_path_bytes() :: pos_integer()
  def max_path_bytes, do: @max_path_bytes

  @doc false
  @spec listen(Path.t()) :: {:ok, t()} | {:error, listen_error()}
  def listen(path) do
    with :ok <- supported_platform(),
         {:ok, uid} <- own_uid(),
         :ok <- check_folder(Path.dirname(path), uid),
         :ok <- clear_path(path),
         {:ok, socket} <- :gen_tcp.listen(0, listen_options(path)) do
      # Already out of other users' reach through the folder; the mode says
      # so on the file as well.
      with :ok <- File.chmod(path, 0o600),
           {:ok, stat} <- File.lstat(path) do
        file_id = {stat.major_device, stat.minor_device, stat.inode}
        {:ok, %__MODULE__{socket: socket, path: path, uid: uid, file_id: file_id}}
      else
        error ->
          :gen_tcp.close(socket)
          error
      end
    end
  end

  # The options that shape how we read are all given here, so that what an
  # application puts in :inet_default_listen_options for its TCP servers
  # (packet, active, buffer, ...) cannot change them; later options win.
  # TCP-only settings from there, such as nodelay, are harmless on a Unix
  # socket.
  #
  # packet: :line has the VM split the stream into lines, one message each;
  # a line longer than the buffer comes in pieces of the buffer's size,
  # which the server's line buffer joins (or drops whole, past
  # :max_line_bytes).
  defp listen_options(path) do
    [
      :binary,
      ifaddr: {:local, path},
      active: false,
      packet: :line,
      header: 0,
      buffer: 65_536,
      backlog: 8,
      exit_on_close: true
    ]
  end

  @doc false
  # Our effective uid, the one files we create and connections we make carry.
  @spec own_uid() :: {:ok, non_neg_integer()} | {:error, term()}
  def own_uid do
    # "Uid:" then the real, effective, saved and file-system uids.
    with {:ok, status} <- File.read("/proc/self/status"),
         [_, after_label] <- :binary.split(status, "\nUid:"),
         [_real, effective | _] <- String.split(after_label, ["\t", " ", "\n"], trim: true),
         {uid, ""} <- Integer.parse(effective) do
      {:ok, uid}
    else
      {:error, reason} -> {:error, {:cannot_read_uid, reason}}
      _ -> {:error, {:cannot_read_uid, :no_uid_line}}
    end
  end

  @doc false
  @spec check_folder(Path.t(), non_neg_integer()) ::
          :ok | {:error, {:folder_not_private, Path.t(), String.t()}}
  def check_folder(dir, uid) do
    # lstat: a symbolic link in place of the folder could be pointed
    # elsewhere later by whoever owns it.
    case File.lstat(dir) do
      {:ok, %File.Stat{type: :directory, uid: ^uid, mode: mode}} ->
        case Bitwise.band(mode, 0o077) do
          0 -> :ok
          _ -> not_private(dir, "mode #{format_mode(mode)}, open to the group or others")
        end

      {:ok, %File.Stat{type: :directory, uid: owner}} ->
        not_private(dir, "owned by uid #{owner}, not #{uid}")

      {:ok, %File.Stat{type: type}} ->
        not_private(dir, "a #{type}, not a folder")

      {:error, reason} ->
        not_private(dir, "cannot be read (#{:file.format_error(reason)})")
    end
  end

  defp not_private(dir, detail), do: {:error, {:folder_not_private, dir, detail}}

  defp format_mode(mode), do: "0" <> Integer.to_string(Bitwise.band(mode, 0o7777), 8)

  defp clear_path(path) do
    case File.lstat(path) do
      {:error, :enoent} ->
        :ok

      {:ok, %File.Stat{type: :directory}} ->
        {:error, {:path_is_a_folder, path}}

      {:ok, _file} ->
        case :gen_tcp.connect({:local, path}, 0, [:binary, active: false], @probe_timeout) do
          {:ok, probe} ->
            :gen_tcp.close(probe)
            {:error, {:already_listening, path}}

          # A listener that does not accept within the probe's time is still
          # a listener (its backlog is full): not ours to take.
          {:error, :timeout} ->
            {:error, {:already_listening, path}}

          {:error, reason} when reason in [:econnrefused, :enoent] ->
            Logger.debug("KestaShell: replacing the stale socket file #{path}")

            case File.rm(path) do
              :ok -> :ok
              {:error, :enoent} -> :ok
              {:error, reason} -> {:error, {:cannot_remove_stale_file, path, reason}}
            end

          {:error, reason} ->
            {:error, {:cannot_probe, path, reason}}
        end
    end
  end

  defp supported_platform do
    arch = to_string(:erlang.system_info(:system_architecture))

    case :os.type() do
      {:unix, :linux} ->
        if String.starts_with?(arch, @own_numbering),
          do: {:error, {:unsupported_platform, arch}},
          else: :ok

      other ->
        {:error, {:unsupported_platform, other}}
    end
  end

  @doc false
  @spec check_peer(:gen_tcp.socket(), non_neg_integer()) ::
          :ok | {:error, {:foreign_peer, pid: integer(), uid: integer()} | term()}
  def check_peer(socket, uid) do
    case :inet.getopts(socket, [{:raw, @sol_socket, @so_peercred, 12}]) do
      {:ok, [{:raw, _, _, <<_pid::native-32, ^uid::native-32, _gid::native-32>>}]} ->
        :ok

      {:ok, [{:raw, _, _, <<pid::native-signed-32, peer_uid::native-32, _::binary>>}]} ->
        {:error, {:foreign_peer, pid: pid, uid: peer_uid}}

      {:ok, other} ->
        {:error, {:unexpected_peer_credentials, other}}

      {:error, reason} ->
        {:error, reason}
    end
  end

  @doc false
  # Closes the listener and removes its file, unless the file at its path is
  # no longer the one it created.
  @spec close(t()) :: :ok
  def close(%__MODULE__{} = listener) do
    # Checked while our socket is still open: a bound socket keeps its inode
    # allocated, so no other file can carry the same identity meanwhile.
    case File.lstat(listener.path) do
      {:ok, %File.Stat{type: :other} = stat} ->
        if {stat.major_device, stat.minor_device, stat.inode} == listener.file_id do
          File.rm(listener.path)
        end

      _ ->
        :ok
    end

    :gen_tcp.close(listener.socket)
    :ok
  end
end
