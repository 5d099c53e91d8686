# Sourced by the farm tests and bench/farm_overhead.sh: a single-node Slurm
# cluster and ssh "hosts" in network namespaces, each started in a folder of
# the caller's own and stopped by farm_stop, so nothing on the machine (its
# munged, its /etc/slurm, its sshd, its addresses) is used or changed.
#
# farm_skip REASON          ends the test as skipped (status 77)
# farm_need COMMAND...      skips unless every COMMAND is installed
# farm_sequence DIR N       DIR/in.0001.png .. in.N.png, small, all different
# farm_slurm_start DIR CPUS munged, slurmctld and slurmd on private ports and
#                           sockets under DIR; exports SLURM_CONF
# farm_ssh_hosts DIR N      N sshd's, one per network namespace, reachable
#                           as velto-node1..N through DIR/ssh_config; must
#                           run inside farm_private_net
# farm_private_net SCRIPT ARGS...  re-runs SCRIPT in a network and mount
#                           namespace of its own (exit 77 where none can be
#                           made)
# farm_stop                 stops whatever was started (also on EXIT)

farm_pids=()
farm_slurm_conf=""
farm_ssh_hosts_made=0
farm_ssh_dir=""

farm_skip() { echo "SKIP: $*"; exit 77; }
farm_fail() { echo "FAIL: $*" >&2; exit 1; }

farm_need() {
    local c
    for c in "$@"; do
        command -v "$c" > /dev/null 2>&1 ||
            farm_skip "$c is not installed (scripts/install-deps.sh installs it)"
    done
}

# farm_wait SECONDS COMMAND...: runs COMMAND every half second until it
# succeeds; fails after SECONDS. The machine may be loaded: callers give
# generous times.
farm_wait() {
    local limit=$1 start=$SECONDS
    shift
    until "$@" > /dev/null 2>&1; do
        [ $((SECONDS - start)) -ge "$limit" ] && return 1
        sleep 0.5
    done
}

farm_sequence() {
    local dir=$1 n=$2
    mkdir -p "$dir"
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=48x32:rate=25" -frames:v "$n" \
        -pix_fmt rgba -start_number 1 "$dir/in.%04d.png" || farm_fail "ffmpeg made no input frames"
}

# A port nobody listens on now; the daemon that takes it may still lose a
# race, so farm_slurm_start tries again with other ports.
farm_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

farm_start_munge() {
    local dir=$1/munge
    mkdir -p "$dir"
    chmod 711 "$dir"
    mungekey -c -k "$dir/key" > /dev/null || farm_skip "mungekey could not make a key"
    chmod 600 "$dir/key"
    munged -f --socket="$dir/socket" --key-file="$dir/key" --pid-file="$dir/pid" \
        --log-file="$dir/log" --seed-file="$dir/seed" ||
        farm_skip "munged did not start: $(tail -n 3 "$dir/log" 2>/dev/null)"
    farm_wait 30 test -s "$dir/pid" || farm_skip "munged wrote no pid file"
    farm_pids+=("$(cat "$dir/pid")")
}

farm_write_slurm_conf() {
    local dir=$1 cpus=$2 ctl_port=$3 d_port=$4 host
    host=$(hostname -s)
    mkdir -p "$dir/state" "$dir/spool" "$dir/log"
    cat > "$dir/slurm.conf" << EOF
ClusterName=velto
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctl_port
SlurmdPort=$d_port
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
PlugStackConfig=/dev/null
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=300
SlurmdTimeout=300
MessageTimeout=60
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=velto Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

farm_node_idle() {
    [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]
}

farm_slurm_start() {
    local dir=$1 cpus=$2 try
    [ "$(id -u)" -eq 0 ] || farm_skip "slurmd must run as root to start jobs as their users"
    farm_start_munge "$dir"
    export SLURM_CONF=$dir/slurm.conf
    farm_slurm_conf=$SLURM_CONF
    for try in 1 2 3; do
        farm_write_slurm_conf "$dir" "$cpus" "$(farm_free_port)" "$(farm_free_port)"
        slurmctld -i > "$dir/log/slurmctld.out" 2>&1 || continue
        farm_wait 60 test -s "$dir/slurmctld.pid" || continue
        farm_pids+=("$(cat "$dir/slurmctld.pid")")
        slurmd > "$dir/log/slurmd.out" 2>&1 || continue
        farm_wait 60 test -s "$dir/slurmd.pid" || continue
        farm_pids+=("$(cat "$dir/slurmd.pid")")
        if farm_wait 120 farm_node_idle; then
            return 0
        fi
        farm_stop_slurm
    done
    cat "$dir"/log/* >&2
    farm_skip "the Slurm daemons did not start (logs above)"
}

farm_stop_slurm() {
    [ -n "$farm_slurm_conf" ] && SLURM_CONF=$farm_slurm_conf scontrol shutdown > /dev/null 2>&1
    return 0
}

# Stops what was started, by the process ids it recorded: TERM, then KILL
# for what is still there after 30 seconds.
farm_stop() {
    local pid waited=0 i
    farm_stop_slurm
    # The ControlMaster connections first: the sshd children serving them would
    # outlive the listening sshd.
    for ((i = 1; i <= farm_ssh_hosts_made; i++)); do
        ssh -F "$farm_ssh_dir/ssh_config" -O exit "velto-node$i" > /dev/null 2>&1
    done
    for pid in "${farm_pids[@]}"; do
        kill -TERM "$pid" 2> /dev/null
    done
    for pid in "${farm_pids[@]}"; do
        while kill -0 "$pid" 2> /dev/null && [ $waited -lt 60 ]; do
            sleep 0.5
            waited=$((waited + 1))
        done
        kill -KILL "$pid" 2> /dev/null
    done
    farm_pids=()
    return 0
}

farm_private_net() {
    [ -n "${FARM_PRIVATE_NET:-}" ] && return 0
    unshare --net --mount --propagation private true 2> /dev/null ||
        farm_skip "no network namespace can be made here (unshare --net needs root or user namespaces)"
    FARM_PRIVATE_NET=1 exec unshare --net --mount --propagation private -- bash "$@"
}

farm_other_net() {
    [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]
}

# One namespace per host, holding one sleeping process; a veth pair joins
# it to the caller's (private) namespace: 10.77.N.1 here, 10.77.N.2 there.
farm_ssh_hosts() {
    local dir=$1 n=$2 i pid sshd
    sshd=$(command -v sshd) || farm_skip "sshd is not installed"
    farm_ssh_dir=$dir
    ip link set lo up || farm_fail "no loopback in the private namespace"
    # sshd insists on its privilege separation folder: a tmpfs of this
    # mount namespace's own, so the machine's /run is not touched.
    mount -t tmpfs -o mode=755 velto-run /run || farm_skip "cannot mount a private /run"
    mkdir -p /run/sshd
    mkdir -p "$dir/ssh"
    chmod 700 "$dir/ssh"
    ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh/client" || farm_fail "ssh-keygen failed"
    cp "$dir/ssh/client.pub" "$dir/ssh/authorized_keys"
    : > "$dir/ssh/known_hosts"
    : > "$dir/ssh_config"
    for i in $(seq 1 "$n"); do
        ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh/host$i" || farm_fail "ssh-keygen failed"
        echo "10.77.$i.2 $(cut -d' ' -f1,2 "$dir/ssh/host$i.pub")" >> "$dir/ssh/known_hosts"
        cat > "$dir/ssh/sshd$i.conf" << EOF
ListenAddress 10.77.$i.2:22
HostKey $dir/ssh/host$i
AuthorizedKeysFile $dir/ssh/authorized_keys
PidFile $dir/ssh/sshd$i.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 100:30:200
EOF
        unshare --net sleep infinity &
        pid=$!
        farm_pids+=("$pid")
        # Its namespace is its own once it differs from ours.
        farm_wait 30 farm_other_net "$pid" || farm_fail "no namespace for host $i"
        ip link add "velto$i" type veth peer name eth0 netns "$pid" || farm_fail "no veth pair for host $i"
        ip addr add "10.77.$i.1/24" dev "velto$i"
        ip link set "velto$i" up
        nsenter --net="/proc/$pid/ns/net" sh -c "ip link set lo up && ip addr add 10.77.$i.2/24 dev eth0 && ip link set eth0 up" ||
            farm_fail "cannot give host $i its address"
        nsenter --net="/proc/$pid/ns/net" "$sshd" -D -e -f "$dir/ssh/sshd$i.conf" 2> "$dir/ssh/sshd$i.log" &
        farm_pids+=("$!")
        farm_ssh_hosts_made=$i
        cat >> "$dir/ssh_config" << EOF
Host velto-node$i
    HostName 10.77.$i.2
    User $(id -un)
    IdentityFile $dir/ssh/client
    IdentitiesOnly yes
    UserKnownHostsFile $dir/ssh/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
    ControlMaster auto
    ControlPath $dir/ssh/cm-%C
    ControlPersist 120
EOF
    done
    for i in $(seq 1 "$n"); do
        farm_wait 60 ssh -F "$dir/ssh_config" -o ControlMaster=no "velto-node$i" true ||
            { cat "$dir/ssh/sshd$i.log" >&2; farm_fail "sshd of host $i does not answer"; }
    done
}
