#!/usr/bin/env python3
"""Benchmark (not a test): telmirad's throughput against the limit N / floor on N modemsim modems
in their realistic mode, one telmirad on SQLite and four on one PostgreSQL database (as four hosts),
with the queue time of a message (insert to the claim that sends its first byte, on an idle modem).
The same load can go through gammu-smsd (one daemon per modem sharing one SQLite database) and
smstools (one smsd with N modems), for the ratios.

    bench/telmirad/pool_bench.py [--modems 1,8,32,64] [--per-modem 10] [--engines sqlite,postgresql]
                                 [--peers gammu,smstools] [--bin build/bin] [--rounds 3]

The floor of one SMS on modemsim --realistic is 1.66 s (five commands of a whole dialogue, 30 ms
each, the network's 1.5 s and the bytes at 115200 bit/s), so N modems can send at most N / 1.66
messages a second. Needs python3, and for PostgreSQL the Debian package postgresql (a private
cluster is started in a temporary folder, run by the user postgres when this runs as root).
"""
import argparse
import glob
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

FLOOR = 1.66


class Run:
    def __init__(self, work, binary):
        self.work = work
        self.bin = binary
        self.procs = []

    def start(self, args, name, **kw):
        out = open(os.path.join(self.work, name + ".out"), "w")
        err = open(os.path.join(self.work, name + ".err"), "w")
        # A session of its own: what a peer forks (smsd's modem processes) ends with it, and no
        # daemon is left reopening a pseudo-terminal that the system hands to someone else next.
        p = subprocess.Popen(args, stdout=out, stderr=err, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def modems(self, count, tag):
        devices, procs = [], []
        for i in range(count):
            name = f"{tag}-m{i}"
            p = self.start([os.path.join(self.bin, "modemsim"), "--realistic", "--outbox",
                            os.path.join(self.work, name + ".jsonl")], name)
            procs.append((p, os.path.join(self.work, name + ".out")))
        for p, out in procs:
            for _ in range(200):
                with open(out) as f:
                    line = f.readline().strip()
                if line:
                    devices.append(line)
                    break
                time.sleep(0.02)
            else:
                sys.exit("modemsim did not start")
        return devices

    def stop_all(self):
        # The whole group of each: a forked helper hears the signal too.
        for p in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        self.procs = []


class Postgres:
    def __init__(self, work):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise RuntimeError("PostgreSQL is not installed (apt-get install postgresql)")
        self.bin = os.path.dirname(bins[-1])
        self.dir = os.path.join(work, "pg")
        os.makedirs(self.dir)
        self.prefix = []
        if os.geteuid() == 0:
            shutil.chown(self.dir, "postgres")
            os.chmod(work, 0o755)
            self.prefix = ["runuser", "-u", "postgres", "--"]
        self.count = 0
        self.cmd("initdb", "-D", self.dir + "/data", "-A", "trust", "-U", "postgres")
        self.cmd("pg_ctl", "-D", self.dir + "/data", "-w", "-l", self.dir + "/log", "-o",
                 f"-k {self.dir} -c listen_addresses= -c max_connections=400", "start")

    def cmd(self, tool, *args):
        subprocess.run(self.prefix + [os.path.join(self.bin, tool), *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def database(self):
        self.count += 1
        name = f"bench{self.count}"
        self.cmd("createdb", "-h", self.dir, "-U", "postgres", name)
        return name, f"postgresql:///{name}?host={self.dir}&user=postgres"

    def query(self, name, sql):
        out = subprocess.run(["psql", "-h", self.dir, "-U", "postgres", "-d", name, "-At", "-c",
                              sql], check=True, capture_output=True, text=True).stdout
        return [line.split("|") for line in out.splitlines() if line]

    def stop(self):
        self.cmd("pg_ctl", "-D", self.dir + "/data", "-m", "fast", "-w", "stop")


def wait_for(check, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return
        time.sleep(0.05)
    sys.exit("timed out waiting for " + what)


def bench_telmirad(run, engine, n, per_modem, pg):
    devices = run.modems(n, f"{engine}{n}")
    if engine == "sqlite":
        path = os.path.join(run.work, f"queue{n}.db")
        url = "sqlite:" + path
        db = sqlite3.connect(path, timeout=30)

        def query(sql):
            return db.execute(sql).fetchall()
    else:
        name, url = pg.database()

        def query(sql):
            return pg.query(name, sql)
    ctl = [os.path.join(run.bin, "telmiractl"), "--queue", url]
    subprocess.run(ctl + ["list"], check=True, stdout=subprocess.DEVNULL)  # makes the schema
    processes = 1 if engine == "sqlite" else min(4, n)
    for p in range(processes):
        conf = os.path.join(run.work, f"{engine}{n}-{p}.conf")
        with open(conf, "w") as f:
            f.write(f"[SERVICE]\nQUEUE={url}\n")
            for i in range(p, n, processes):
                f.write(f"[MODEM {engine}{n}-{p}-{i}]\nPORT={devices[i]}\n")
        run.start([os.path.join(run.bin, "telmirad"), "--config", conf], f"telmirad-{engine}{n}-{p}")
    wait_for(lambda: int(query("SELECT count(*) FROM modems WHERE state = 'ready'")[0][0]) == n,
             120, "the modems to be ready")

    # Queue time: one message at a time onto idle modems.
    waits = []
    for i in range(10):
        subprocess.run(ctl + ["send", "+79261234567", f"probe {i}"], check=True,
                       stdout=subprocess.DEVNULL)
        wait_for(lambda: int(query("SELECT count(*) FROM outbox WHERE state <> 'sent'")[0][0]) == 0,
                 30, "a probe")
    for created, claimed in query("SELECT created_at, claimed_at FROM outbox ORDER BY id"):
        waits.append((float(claimed) - float(created)) * 1000)

    # Throughput: N x per_modem messages in one transaction, all at once.
    total = n * per_modem
    batch = os.path.join(run.work, f"batch-{engine}{n}.txt")
    with open(batch, "w") as f:
        for i in range(total):
            f.write(f"+7926{i:07d}\tbench {i}\n")
    subprocess.run(ctl + ["import", batch], check=True, stdout=subprocess.DEVNULL)
    wait_for(lambda: int(query("SELECT count(*) FROM outbox WHERE state IN "
                               "('queued','claimed','submitting')")[0][0]) == 0,
             total * FLOOR + 120, "the batch")
    sent, first, last = query("SELECT count(*), min(created_at), max(sent_at) FROM outbox "
                              "WHERE text LIKE 'bench %' AND state = 'sent'")[0]
    seconds = float(last) - float(first)
    run.stop_all()
    return int(sent), total, seconds, waits


def report(label, n, sent, total, seconds, waits=None):
    rate = sent / seconds if seconds > 0 else 0
    limit = n / FLOOR
    line = (f"{label:<22} N={n:<3} sent {sent}/{total} in {seconds:7.2f} s: {rate:7.2f} SMS/s, "
            f"limit {limit:6.2f}, {100 * rate / limit:5.1f} % of it")
    if waits:
        line += (f"; queue time median {statistics.median(waits):.2f} ms, "
                 f"max {max(waits):.2f} ms")
    print(line, flush=True)
    return rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--modems", default="1,8,32,64")
    parser.add_argument("--per-modem", type=int, default=10)
    parser.add_argument("--engines", default="sqlite,postgresql")
    parser.add_argument("--peers", default="")
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--rounds", type=int, default=1,
                        help="runs of each case; ratios are given as min/median/max over them")
    args = parser.parse_args()
    binary = os.path.abspath(args.bin)
    # Ended by a signal, the clean-up below still runs: no modem, peer or cluster is left behind.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="telmira-pool-bench-")
    run = Run(work, binary)
    pg = None
    try:
        engines = [e for e in args.engines.split(",") if e]
        if "postgresql" in engines:
            pg = Postgres(work)
        # One list of rates per case, a rate a round; rounds interleave the tools, so that a
        # busy spell of a shared machine falls on all of them alike.
        rates = {}
        for round_ in range(args.rounds):
            # A folder a round: outboxes, spools and databases start empty each time.
            run.work = os.path.join(work, f"round{round_ + 1}")
            os.makedirs(run.work)
            for n in [int(x) for x in args.modems.split(",")]:
                for engine in engines:
                    sent, total, seconds, waits = bench_telmirad(run, engine, n, args.per_modem,
                                                                 pg)
                    label = ("telmirad sqlite x1" if engine == "sqlite"
                             else f"telmirad pg x{min(4, n)}")
                    rates.setdefault((label, n), []).append(
                        report(label, n, sent, total, seconds, waits))
                for peer in [p for p in args.peers.split(",") if p]:
                    if peer == "gammu" and pg is None:
                        pg = Postgres(work)
                    sent, total, seconds = PEERS[peer](run, n, args.per_modem, pg)
                    rates.setdefault((peer, n), []).append(report(peer, n, sent, total, seconds))
        print(f"ratios (telmirad / peer) over {args.rounds} round(s): min / median / max")
        for (label, n), mine in rates.items():
            if not label.startswith("telmirad"):
                continue
            for (peer, m), theirs in rates.items():
                if m != n or peer.startswith("telmirad"):
                    continue
                ratios = [a / b for a, b in zip(mine, theirs) if b > 0]
                if ratios:
                    print(f"  N={n:<3} {label} / {peer}: {min(ratios):.2f} / "
                          f"{statistics.median(ratios):.2f} / {max(ratios):.2f}")
    finally:
        run.stop_all()
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)


def outbox_count(run, tag, n):
    count = 0
    for i in range(n):
        path = os.path.join(run.work, f"{tag}-m{i}.jsonl")
        if os.path.exists(path):
            with open(path) as f:
                count += sum(1 for line in f if line.startswith('{"kind":"sms"'))
    return count


def wait_outboxes(run, tag, n, total):
    start = time.time()
    deadline = start + total * FLOOR + 60
    while time.time() < deadline and outbox_count(run, tag, n) < total:
        time.sleep(0.05)
    return outbox_count(run, tag, n)


def bench_gammu(run, n, per_modem, pg):
    """One gammu-smsd per modem, all on one PostgreSQL database (its own tables)."""
    tag = f"gammu{n}"
    devices = run.modems(n, tag)
    name, _ = pg.database()
    schema = "/usr/share/doc/gammu-smsd/examples/pgsql.sql"
    subprocess.run(["psql", "-q", "-h", pg.dir, "-U", "postgres", "-d", name, "-f", schema],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for i, device in enumerate(devices):
        conf = os.path.join(run.work, f"{tag}-{i}.smsdrc")
        with open(conf, "w") as f:
            f.write(f"[gammu]\ndevice = {device}\nconnection = at115200\n\n"
                    f"[smsd]\nservice = sql\ndriver = native_pgsql\nhost = {pg.dir}\n"
                    f"user = postgres\ndatabase = {name}\nlogfile = {conf}.log\n"
                    # modemsim keeps no SMS centre, and gammu sends nothing without one.
                    "SMSC = +79168999100\n"
                    "CheckSecurity = 0\nCheckBattery = 0\nStatusFrequency = 0\n"
                    "LoopSleep = 1\nCommTimeout = 1\nReceiveFrequency = 3600\n")
        run.start(["gammu-smsd", "-c", conf], f"{tag}-d{i}")
    time.sleep(3)  # the daemons connect and read their phones
    total = n * per_modem
    values = ",".join(f"('+7926{i:07d}', 'bench {i}', 'bench', 'Default_No_Compression')"
                      for i in range(total))
    start = time.time()
    pg.query(name, "INSERT INTO outbox (\"DestinationNumber\", \"TextDecoded\", \"CreatorID\", "
                   "\"Coding\") VALUES " + values)
    sent = wait_outboxes(run, tag, n, total)
    seconds = time.time() - start
    run.stop_all()
    return sent, total, seconds


def bench_smstools(run, n, per_modem, pg):
    """One smsd of smstools with N modems, fed through its spool folder."""
    tag = f"smstools{n}"
    devices = run.modems(n, tag)
    s = os.path.join(run.work, tag)
    for d in ("outgoing", "checked", "failed", "sent", "incoming"):
        os.makedirs(os.path.join(s, d))
    with open(os.path.join(s, "smsd.conf"), "w") as f:
        f.write(f"devices = {','.join(f'GSM{i}' for i in range(n))}\n")
        for d in ("outgoing", "checked", "failed", "sent", "incoming"):
            f.write(f"{d} = {s}/{d}\n")
        f.write(f"logfile = {s}/smsd.log\ninfofile = {s}/smsd.working\npidfile = {s}/smsd.pid\n"
                "loglevel = 4\ndelaytime = 1\ndelaytime_mainprocess = 1\n"
                "receive_before_send = no\n\n")
        for i, device in enumerate(devices):
            f.write(f"[GSM{i}]\ndevice = {device}\nincoming = no\nbaudrate = 115200\n"
                    "pin = ignore\ncheck_network = 0\nread_timeout = 1\n\n")
    run.start(["smsd", "-c", os.path.join(s, "smsd.conf"), "-t"], f"{tag}-smsd")
    time.sleep(2)
    total = n * per_modem
    start = time.time()
    for i in range(total):
        path = os.path.join(s, "outgoing", f"m{i}")
        with open(path + ".tmp", "w") as f:
            f.write(f"To: 7926{i:07d}\n\nbench {i}\n")
        os.rename(path + ".tmp", path)
    sent = wait_outboxes(run, tag, n, total)
    seconds = time.time() - start
    run.stop_all()
    return sent, total, seconds


PEERS = {"gammu": bench_gammu, "smstools": bench_smstools}

if __name__ == "__main__":
    main()
