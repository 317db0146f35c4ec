"""A one-node Slurm cluster of its own, in a temporary folder: munged with a key
of its own, slurmctld and slurmd on free ports, all stopped again on exit.
Nothing of the machine's own Slurm or munge set-up is read or changed."""
import contextlib
import os
import pathlib
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import time


class ClusterError(RuntimeError):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, test, timeout, logs):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.2)
    text = "\n".join(f"--- {p.name}\n{p.read_text(errors='replace')[-2000:]}" for p in logs if p.exists())
    raise ClusterError(f"{what} did not come up in {timeout} s\n{text}")


@contextlib.contextmanager
def slurm_cluster(base: pathlib.Path):
    for tool in ("munged", "slurmctld", "slurmd", "sbatch", "scontrol", "sinfo"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            raise ClusterError(f"{tool} is not installed (scripts/deps.sh installs slurm-wlm and munge)")
    base.mkdir(parents=True, exist_ok=True)
    os.chmod(base, 0o755)
    munge_dir = base / "munge"
    munge_dir.mkdir(mode=0o700)
    key = munge_dir / "munge.key"
    key.write_bytes(secrets.token_bytes(1024))
    os.chmod(key, 0o400)
    sock = munge_dir / "munge.socket"
    spool = base / "spool"
    state = base / "state"
    for d in (spool, state):
        d.mkdir()
    host = socket.gethostname().split(".")[0]
    cpus = os.cpu_count() or 1
    conf = base / "slurm.conf"
    conf.write_text(f"""ClusterName=orvaletest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser={pwd.getpwuid(os.getuid()).pw_name}
AuthType=auth/munge
AuthInfo=socket={sock}
CredType=cred/munge
StateSaveLocation={state}
SlurmdSpoolDir={spool}/slurmd.%n
SlurmctldPidFile={base}/slurmctld.pid
SlurmdPidFile={base}/slurmd.pid
SlurmctldLogFile={base}/slurmctld.log
SlurmdLogFile={base}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MailProg=/bin/true
PlugStackConfig={base}/plugstack.conf
NodeName={host} NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=test Nodes={host} Default=YES MaxTime=INFINITE State=UP
""")
    (base / "plugstack.conf").write_text("")
    env = dict(os.environ, SLURM_CONF=str(conf))
    procs = []
    logs = [base / "munged.log", base / "slurmctld.log", base / "slurmd.log"]
    try:
        procs.append(subprocess.Popen(
            ["munged", "-F", "--force", f"--key-file={key}", f"--socket={sock}",
             f"--pid-file={munge_dir}/munged.pid", f"--log-file={base}/munged.log",
             f"--seed-file={munge_dir}/munge.seed"], env=env,
            stdout=subprocess.DEVNULL, stderr=open(base / "munged.err", "w")))
        wait_for("munged", lambda: sock.exists(), 20, logs + [base / "munged.err"])
        procs.append(subprocess.Popen(["slurmctld", "-D", "-i", "-f", str(conf)], env=env,
                                      stdout=subprocess.DEVNULL, stderr=open(base / "slurmctld.err", "w")))
        ping = lambda: subprocess.run(["scontrol", "ping"], env=env, capture_output=True, text=True).stdout
        wait_for("slurmctld", lambda: "UP" in ping(), 30, logs + [base / "slurmctld.err"])
        procs.append(subprocess.Popen(["slurmd", "-D", "-f", str(conf)], env=env,
                                      stdout=subprocess.DEVNULL, stderr=open(base / "slurmd.err", "w")))
        idle = lambda: "idle" in subprocess.run(["sinfo", "-h", "-o", "%t"], env=env, capture_output=True,
                                                text=True).stdout
        wait_for("slurmd", idle, 40, logs + [base / "slurmd.err"])
        yield env
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
