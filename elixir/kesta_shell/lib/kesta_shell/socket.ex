defmodule KestaShell.Socket do
  @moduledoc """
  Creates the listening Unix socket privately and checks who connects to it.

      {:ok, listener} = KestaShell.Socket.listen("/tmp/desktop_heartbeat_kesta.sock")
      {:ok, conn} = :gen_tcp.accept(listener.socket)
      :ok = KestaShell.Socket.check_peer(conn, listener.uid)
      # ... later
      :ok = KestaShell.Socket.close(listener)

  ## Why the socket is bound in a staging folder

  A Unix socket is created with the permissions left by the umask, so a
  socket bound straight at its final path could be reached by another user
  between `bind` and `chmod`. Instead it is bound inside a fresh folder of
  mode 0700 next to the final path, made 0600 there, and renamed into place.
  The rename is atomic: the file appears at its path already private, and any
  stale file from an earlier run is replaced in the same step. A file there
  that belongs to another user cannot be replaced in a sticky folder such as
  /tmp; the rename then fails and so does the start.

  ## Who we are

  The process's own uid is the owner of the staging folder it has just
  created (a new file takes the creating process's effective uid), read with
  one `lstat`. Each accepted peer's uid, from `SO_PEERCRED`, must equal it.
  """

  require Logger

  # SOL_SOCKET and SO_PEERCRED as defined by Linux's generic socket ABI
  # (x86, ARM, RISC-V and most others). Architectures with their own numbers
  # are refused at start rather than risk reading the wrong option.
  @sol_socket 1
  @so_peercred 17
  @own_numbering ["alpha", "hppa", "mips", "parisc", "powerpc", "ppc", "sparc"]

  # sun_path holds 108 bytes including the final NUL.
  @max_path_bytes 107
  # "/.ks" <> 6 random characters <> "/s" after the folder of the final path.
  @staging_extra_bytes 12

  @enforce_keys [:socket, :path, :uid, :file_id]
  defstruct @enforce_keys

  @typedoc """
  A bound listener: the listening socket, the path of its file, our uid, and
  the identity of the file we created, to tell it apart from a newer one.
  """
  @type t :: %__MODULE__{
          socket: :gen_tcp.socket(),
          path: Path.t(),
          uid: non_neg_integer(),
          file_id: {integer(), integer(), integer()}
        }

  @doc """
  Returns `:ok` if `path` (absolute) is short enough to bind, staging
  included, or `{:error, message}`.
  """
  @spec check_path(Path.t()) :: :ok | {:error, String.t()}
  def check_path(path) do
    if max(byte_size(path), byte_size(Path.dirname(path)) + @staging_extra_bytes) <=
         @max_path_bytes do
      :ok
    else
      {:error,
       "a path of at most #{@max_path_bytes} bytes whose folder has at most " <>
         "#{@max_path_bytes - @staging_extra_bytes} bytes (Unix socket address limit)"}
    end
  end

  @doc """
  Binds a listening socket at `path`, private to the current user, replacing
  any file already there.
  """
  @spec listen(Path.t()) :: {:ok, t()} | {:error, term()}
  def listen(path) do
    with :ok <- supported_platform(),
         {:ok, staging} <- make_private_dir(Path.dirname(path), 5) do
      staged = Path.join(staging, "s")

      try do
        bind_and_publish(path, staged)
      after
        # Empty after a successful rename; otherwise whatever a failure left.
        File.rm(staged)
        File.rmdir(staging)
      end
    end
  end

  defp bind_and_publish(path, staged) do
    with {:ok, %File.Stat{uid: uid}} <- File.lstat(Path.dirname(staged)),
         {:ok, socket} <- :gen_tcp.listen(0, listen_options(staged)) do
      with :ok <- File.chmod(staged, 0o600),
           {:ok, stat} <- File.lstat(staged),
           :ok <- File.rename(staged, path) do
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
  defp listen_options(path) do
    [
      :binary,
      ifaddr: {:local, path},
      active: false,
      packet: :raw,
      header: 0,
      buffer: 65_536,
      backlog: 8,
      exit_on_close: true,
      # A shell that stops reading must not block the server forever.
      send_timeout: 5000,
      send_timeout_close: true
    ]
  end

  defp make_private_dir(_parent, 0), do: {:error, :could_not_create_staging_folder}

  defp make_private_dir(parent, tries) do
    dir = Path.join(parent, ".ks" <> random_name())

    case File.mkdir(dir) do
      :ok ->
        # mkdir obeys the umask; until the chmod below another user could
        # have added an entry, so the folder must also be found empty.
        with :ok <- File.chmod(dir, 0o700),
             {:ok, %File.Stat{type: :directory, mode: mode}} <- File.lstat(dir),
             0o700 <- Bitwise.band(mode, 0o7777),
             {:ok, []} <- File.ls(dir) do
          {:ok, dir}
        else
          _ ->
            File.rmdir(dir)
            {:error, {:staging_folder_tampered, dir}}
        end

      {:error, :eexist} ->
        make_private_dir(parent, tries - 1)

      {:error, reason} ->
        {:error, {:cannot_create_staging_folder, parent, reason}}
    end
  end

  defp random_name do
    6 |> :crypto.strong_rand_bytes() |> Base.url_encode64() |> binary_part(0, 6)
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

  @doc """
  Checks that the peer of an accepted connection runs as `uid`.
  """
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

  @doc """
  Closes the listener and removes its file, unless the file at its path is no
  longer the one it created (another instance has since taken the path).
  """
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
