"""A throwaway PostgreSQL cluster of Debian's postgresql-15 for the tests and benches:
initdb in a temporary folder, the server on a Unix socket in that folder and on no TCP
address at all (listen_addresses ''), run as an unprivileged user when the test runs as
root (nobody), stopped and removed by stop() whatever state it is in.

    cluster = pg_cluster.Cluster()       # initdb and start; the superuser "head"
    cluster.conninfo()                   # "host=/tmp/... port=5432 user=head dbname=postgres"
    cluster.query("SELECT 1", "db")      # psql -At on db: the rows, each a list of texts
    cluster.kill()                       # stopped as a crash would (pg_ctl -m immediate)
    cluster.start()                      # back, once it takes connections (pg_ctl -w)
    cluster.stop()
"""
import os
import pwd
import shutil
import subprocess
import tempfile

BIN = "/usr/lib/postgresql/15/bin"


class Cluster:
    def __init__(self, settings=None):
        self.root = tempfile.mkdtemp(prefix="pg-cluster-")
        self.data = os.path.join(self.root, "data")
        self.log = os.path.join(self.root, "server.log")
        self.user = None
        if os.geteuid() == 0:
            self.user = "nobody"
            os.chown(self.root, pwd.getpwnam("nobody").pw_uid, pwd.getpwnam("nobody").pw_gid)
        self.settings = {"listen_addresses": "''", "unix_socket_directories": "'%s'" % self.root,
                         "port": "5432", "max_connections": "200"}
        self.settings.update(settings or {})
        self._as_owner([BIN + "/initdb", "-D", self.data, "-U", "head", "-A", "trust",
                        "--no-instructions", "-E", "UTF8"], quiet=True)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
            for name, value in self.settings.items():
                conf.write("%s = %s\n" % (name, value))
        self.start()

    def _as_owner(self, command, quiet=False):
        if self.user:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        subprocess.run(command, check=True, cwd=self.root,
                       stdout=subprocess.DEVNULL if quiet else None,
                       stderr=subprocess.STDOUT if quiet else None)

    def start(self):
        self._as_owner([BIN + "/pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "120",
                        "start"], quiet=True)

    def kill(self):
        self._as_owner([BIN + "/pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop"],
                       quiet=True)

    def running(self):
        return os.path.exists(os.path.join(self.data, "postmaster.pid"))

    def stop(self):
        if self.running():
            try:
                self._as_owner([BIN + "/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"],
                               quiet=True)
            except subprocess.CalledProcessError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    def conninfo(self, dbname="postgres"):
        return "host=%s port=5432 user=head dbname=%s" % (self.root, dbname)

    def query(self, sql, dbname="postgres"):
        out = subprocess.run([BIN + "/psql", "-X", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                              "-d", self.conninfo(dbname), "-c", sql],
                             check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines() if line != ""]
