#!/usr/bin/env python3
"""Tests of the release steps on the built launcher, without network: the executable check catches
each fault it is there for; tools/sign.sh signs with a throw-away self-signed certificate so that
`osslsigncode verify` accepts the file and the executable check still passes, with the header's
checksum right; tools/make_dist.py makes the archive.

Usage: release_test.py --exe EXE --debug-file FILE --version 1.0.0 --four 1.0.0.0 --work-dir DIR
"""
import argparse
import contextlib
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))

import check_executable  # noqa: E402

SIGN = os.path.join(ROOT, 'tools', 'sign.sh')
MAKE_DIST = os.path.join(ROOT, 'tools', 'make_dist.py')
ARGS = None  # the command line, parsed in main()
PASSWORD = 'throw-away password'


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def run(command, env=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=env, check=False)


def make_certificate(folder, name):
    """A self-signed code-signing certificate valid for two days: name.pem, name.key, name.p12."""
    base = os.path.join(folder, name)
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-subj', f'/CN={name}', '-addext', 'extendedKeyUsage=codeSigning',
                    '-keyout', base + '.key', '-out', base + '.pem'],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(['openssl', 'pkcs12', '-export', '-inkey', base + '.key', '-in', base + '.pem',
                    '-out', base + '.p12', '-passout', 'pass:' + PASSWORD], check=True)
    return base


def signing_env(**names):
    env = {k: v for k, v in os.environ.items() if not k.startswith('FW_SIGN_')}
    env.update(names)
    return env


def check(path, version=None, **options):
    """The executable check's failures; what it prints is kept out of the test's output."""
    with contextlib.redirect_stdout(io.StringIO()):
        return check_executable.check(path, 'pe32', version or ARGS.four, ARGS.debug_file, **options)


class Work(unittest.TestCase):
    """A fresh folder per test in the work folder, and the test certificate."""

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(ARGS.work_dir, cls.__name__)
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.certificate = make_certificate(cls.folder, 'Fennowick test signer')

    def path(self, name):
        return os.path.join(self.folder, name)

    def credentials(self):
        """The two ways to name a certificate: PEM files, and PKCS#12 with a password."""
        base = self.certificate
        return {
            'certificate and key': signing_env(FW_SIGN_CERT=base + '.pem', FW_SIGN_KEY=base + '.key'),
            'PKCS#12 with a password': signing_env(FW_SIGN_PKCS12=base + '.p12', FW_SIGN_PASSWORD=PASSWORD),
        }

    def sign(self, env, name='signed.exe'):
        out = self.path(name)
        result = run(['bash', SIGN, ARGS.exe, out], env=env)
        self.assertEqual(result.returncode, 0, result.stdout)
        return out

    def verify(self, path, ca=None):
        return run(['osslsigncode', 'verify', '-in', path, '-CAfile', (ca or self.certificate) + '.pem'])


def with_checksum(data):
    """The file with its header checksum made right again, so that one fault shows alone."""
    image = check_executable.PeImage(bytes(data))
    struct.pack_into('<I', data, image.checksum_offset, image.computed_checksum())
    return data


class CheckExecutableTest(Work):
    """Each fault in a copy of the built launcher makes the check fail with that fault alone."""

    def test_each_fault_is_caught(self):
        original = read(ARGS.exe)
        image = check_executable.PeImage(original)
        pe = struct.unpack_from('<I', original, 0x3C)[0]
        flags_at = image.checksum_offset + 6
        flags = image.dll_characteristics

        def dll_flags(value):
            return lambda data: struct.pack_into('<H', data, flags_at, value)

        debug_crc = original.index(image.debug_link) + len(image.debug_link) - 4
        cases = [
            ('no ASLR', dll_flags(flags & ~0x40), 'DYNAMIC_BASE'),
            ('no NX', dll_flags(flags & ~0x100), 'NX_COMPAT'),
            ('high-entropy addresses in a 32-bit image', dll_flags(flags | 0x20), 'HIGH_ENTROPY_VA'),
            ('relocations stripped', lambda data: struct.pack_into('<H', data, pe + 22, image.characteristics | 1),
             'RELOCS_STRIPPED'),
            ('a link time stamp', lambda data: struct.pack_into('<I', data, pe + 8, 0x6500_0000), 'time stamp'),
            ('a debug link to another file', lambda data: struct.pack_into('<I', data, debug_crc, 1234), 'debug link'),
        ]
        for name, fault, expected in cases:
            with self.subTest(name):
                path = self.path('faulty.exe')
                data = bytearray(original)
                fault(data)
                write(path, with_checksum(data))
                failures = check(path)
                self.assertEqual(len(failures), 1, failures)
                self.assertIn(expected, failures[0])

        with self.subTest('a wrong checksum'):
            data = bytearray(original)
            struct.pack_into('<I', data, image.checksum_offset, image.checksum ^ 0x10)
            write(self.path('faulty.exe'), data)
            self.assertEqual(check(self.path('faulty.exe')), [
                f'header checksum {image.checksum ^ 0x10:#010x}, computed {image.checksum:#010x}'])

        with self.subTest('another version'):
            failures = check(ARGS.exe, version='1.0.0.1')
            self.assertTrue(failures and all('1.0.0.1' in f for f in failures), failures)
            self.assertTrue(any('assembly identity' in f for f in failures), failures)

        with self.subTest('unsigned where a signature is required'):
            self.assertEqual(check(ARGS.exe, signed=True), ['not signed: no certificate table'])


class SigningTest(Work):

    def test_signed_file_verifies_and_passes_the_check(self):
        unsigned = read(ARGS.exe)
        before = check_executable.PeImage(unsigned)
        for name, env in self.credentials().items():
            with self.subTest(name):
                signed_path = self.sign(env)
                verified = self.verify(signed_path)
                self.assertEqual(verified.returncode, 0, verified.stdout)
                self.assertIn('Message digest algorithm  : SHA256', verified.stdout)
                self.assertIn('Signature verification: ok', verified.stdout)
                self.assertEqual(check(signed_path, signed=True), [])

                # The checksum is the one the header must carry for the signed bytes.
                signed = read(signed_path)
                after = check_executable.PeImage(signed)
                self.assertEqual(after.checksum, after.computed_checksum())
                self.assertNotEqual(after.checksum, before.checksum)

                # Signing changes the checksum and the certificate entry, and appends the rest.
                entry = check_executable.IMAGE_DIRECTORY_ENTRY_SECURITY
                directories = before.checksum_offset + (96 - 64) + 8 * entry
                changed = [i for i in range(len(unsigned)) if unsigned[i] != signed[i]]
                allowed = set(range(before.checksum_offset, before.checksum_offset + 4)) | set(
                    range(directories, directories + 8))
                self.assertLessEqual(set(changed), allowed)
                offset, _ = after.directory(entry)
                self.assertEqual(signed[len(unsigned):offset], bytes(offset - len(unsigned)))

    def test_verification_catches_a_changed_file_and_another_signer(self):
        signed_path = self.sign(self.credentials()['certificate and key'])
        other = make_certificate(self.folder, 'Someone else')
        self.assertNotEqual(self.verify(signed_path, ca=other).returncode, 0)

        data = bytearray(read(signed_path))
        data[0x1000] ^= 0x01  # a byte of code
        write(self.path('changed.exe'), data)
        self.assertNotEqual(self.verify(self.path('changed.exe')).returncode, 0)
        self.assertIn('header checksum', ' '.join(check(self.path('changed.exe'), signed=True)))

    def test_refusals_leave_no_file(self):
        base = self.certificate
        tracked = os.path.join(ROOT, 'res', 'Fennowick.ico')  # any file that git tracks
        cases = [
            ('no certificate', signing_env(), 'no certificate'),
            ('a key without its certificate', signing_env(FW_SIGN_KEY=base + '.key'), 'go together'),
            ('both ways at once', signing_env(FW_SIGN_PKCS12=base + '.p12', FW_SIGN_CERT=base + '.pem',
                                              FW_SIGN_KEY=base + '.key'), 'not both'),
            ('a wrong password', signing_env(FW_SIGN_PKCS12=base + '.p12', FW_SIGN_PASSWORD='wrong'),
             'could not sign'),
            ('a key in the repository', signing_env(FW_SIGN_CERT=base + '.pem', FW_SIGN_KEY=tracked),
             'lies in the repository'),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                out = self.path('refused.exe')
                result = run(['bash', SIGN, ARGS.exe, out], env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stdout)
                self.assertEqual(sorted(f for f in os.listdir(self.folder) if 'refused' in f), [])


class DistTest(Work):

    def make_dist(self, out, env):
        result = run([sys.executable, MAKE_DIST, '--version', ARGS.version, '--four', ARGS.four,
                      '--platform', 'win32', '--exe', ARGS.exe, '--debug-file', ARGS.debug_file,
                      '--out', out], env=env)
        self.assertEqual(result.returncode, 0, result.stdout)
        return os.path.join(out, f'Fennowick-{ARGS.version}-win32.zip')

    def test_archive_holds_the_launcher_its_document_and_sums(self):
        cases = [('unsigned', signing_env(), False),
                 ('signed', self.credentials()['PKCS#12 with a password'], True)]
        for name, env, signed in cases:
            with self.subTest(name):
                out = self.path(f'dist-{name}')
                archive_path = self.make_dist(out, env)
                with zipfile.ZipFile(archive_path) as archive:
                    self.assertEqual(archive.namelist(), ['Fennowick.exe', 'main-application.md', 'SHA256SUMS'])
                    files = {entry: archive.read(entry) for entry in archive.namelist()}
                self.assertEqual(files['main-application.md'], read(os.path.join(ROOT, 'docs', 'main-application.md')))
                sums = files['SHA256SUMS'].decode('ascii').splitlines()
                self.assertEqual(sums, [f'{hashlib.sha256(files[e]).hexdigest()}  {e}'
                                        for e in ('Fennowick.exe', 'main-application.md')])

                launcher = self.path(f'{name}-Fennowick.exe')
                write(launcher, files['Fennowick.exe'])
                self.assertEqual(check(launcher, signed=signed), [])
                if signed:
                    self.assertEqual(self.verify(launcher).returncode, 0)
                else:
                    self.assertEqual(files['Fennowick.exe'], read(ARGS.exe))

                # The debug file beside the archive keeps the name that the debug link gives.
                debug_copy = os.path.join(out, os.path.basename(ARGS.debug_file))
                self.assertEqual(read(debug_copy), read(ARGS.debug_file))
                self.assertEqual(sorted(os.listdir(out)), sorted(
                    [os.path.basename(archive_path), os.path.basename(ARGS.debug_file)]))

    def test_unsigned_archive_is_the_same_bytes_each_time(self):
        env = signing_env(SOURCE_DATE_EPOCH='1700000000')
        first = read(self.make_dist(self.path('first'), env))
        self.assertEqual(read(self.make_dist(self.path('second'), env)), first)

    def test_no_archive_from_a_failed_step(self):
        data = bytearray(read(ARGS.exe))
        image = check_executable.PeImage(bytes(data))
        struct.pack_into('<I', data, image.checksum_offset, image.checksum ^ 1)
        faulty = self.path('faulty.exe')
        write(faulty, data)
        wrong_password = signing_env(FW_SIGN_PKCS12=self.certificate + '.p12', FW_SIGN_PASSWORD='wrong')
        cases = [('the launcher fails the check', faulty, signing_env(), 'header checksum'),
                 ('signing fails', ARGS.exe, wrong_password, 'could not be signed')]
        for name, exe, env, message in cases:
            with self.subTest(name):
                out = self.path('refused')
                result = run([sys.executable, MAKE_DIST, '--version', ARGS.version, '--four', ARGS.four,
                              '--platform', 'win32', '--exe', exe, '--debug-file', ARGS.debug_file,
                              '--out', out], env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stdout)
                self.assertEqual(os.listdir(out), [])

def main(argv):
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--exe', required=True)
    parser.add_argument('--debug-file', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--four', required=True)
    parser.add_argument('--work-dir', required=True)
    ARGS, rest = parser.parse_known_args(argv)
    unittest.main(argv=[sys.argv[0], '-v'] + rest)


if __name__ == '__main__':
    main(sys.argv[1:])
