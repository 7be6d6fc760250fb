"""A throw-away test CA and server certificates, made with the openssl command.

Certificates (each NAME.pem + NAME.key in the directory):
  localhost    signed by the CA, DNS:localhost and IP:127.0.0.1
  ip           signed by the CA, IP:127.0.0.1 only
  wrong_name   signed by the CA, DNS:wrong.invalid only
  self_signed  not from the CA, DNS:localhost and IP:127.0.0.1
and ca.pem, the CA certificate the clients trust.
"""

import os
import subprocess

KINDS = {
    "localhost": ("localhost", "DNS:localhost,IP:127.0.0.1"),
    "ip": ("127.0.0.1", "IP:127.0.0.1"),
    "wrong_name": ("wrong.invalid", "DNS:wrong.invalid"),
    "self_signed": ("localhost", "DNS:localhost,IP:127.0.0.1"),
}

EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _run(args, cwd):
    p = subprocess.run(["openssl"] + args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args[:2])} failed: {p.stderr.strip()}")


def make(directory):
    """Create the CA and all certificates in `directory` (reused when already complete)."""
    os.makedirs(directory, exist_ok=True)
    paths = {"ca": os.path.join(directory, "ca.pem"), "dir": directory}
    for kind in KINDS:
        paths[kind] = (os.path.join(directory, f"{kind}.pem"), os.path.join(directory, f"{kind}.key"))
    if os.path.exists(paths["ca"]) and all(os.path.exists(paths[k][0]) for k in KINDS):
        return paths
    _run(["req", "-x509", *EC, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
          "-subj", "/CN=TDS stand-in test CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], directory)
    for kind, (cn, san) in KINDS.items():
        ext = os.path.join(directory, f"{kind}.ext")
        with open(ext, "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n")
        if kind == "self_signed":
            _run(["req", "-x509", *EC, "-keyout", f"{kind}.key", "-out", f"{kind}.pem", "-days", "3",
                  "-subj", f"/CN={cn}", "-addext", f"subjectAltName={san}"], directory)
            continue
        _run(["req", *EC, "-keyout", f"{kind}.key", "-out", f"{kind}.csr", "-subj", f"/CN={cn}"], directory)
        _run(["x509", "-req", "-in", f"{kind}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", f"{kind}.pem", "-days", "3", "-extfile", ext], directory)
    return paths
