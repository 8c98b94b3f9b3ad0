"""The update as a user meets it: installed whole or not at all, whatever stops it. Each scenario
leaves an update in temp\\update.zip, as the main application does, and looks at the install folder
after the launches: the complete old version or the complete new one, and nothing of ours."""

import io
import os
import shutil
import time
import zipfile

from harness import Failure, check, check_equal, poll, scenario, utf16_hex

OLD = {'app\\core.dll': b'core 1.0', 'app\\lang\\en.txt': b'english 1.0', 'readme.txt': b'readme 1.0'}


def update_files(count=0):
    """The new version's files: the old ones replaced, one added in a new folder, and `count`
    more small files to make the extraction take a while."""
    files = {'app\\core.dll': b'core 2.0 ' * 500, 'app\\lang\\en.txt': b'english 2.0',
             'readme.txt': b'readme 2.0', 'plugins\\new.dll': b'a new plugin'}
    for i in range(count):
        files[f'bulk\\part{i // 500:02d}\\file{i:05d}.txt'] = (f'file {i} ' * 40).encode()
    return files


def make_zip(files, stored=()):
    data = io.BytesIO()
    with zipfile.ZipFile(data, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            method = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            archive.writestr(name.replace('\\', '/'), content, compress_type=method)
    return data.getvalue()


def install_old(s):
    for name, content in OLD.items():
        s.write_file(s.install_folder + '\\' + name, content)


def stage(s, archive):
    s.write_file(s.install_folder + '\\temp\\update.zip', archive)


def folder_files(s):
    """Every file below the install folder, relative, with \\ between folders."""
    found = {}
    top = s.install_path
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, top).replace('/', '\\')] = f.read()
    return found


def is_ours(name):
    """A file of ours, by its name relative to the install folder (\\ between folders)."""
    return name.split('\\')[-1].lower().startswith('~fw')


# Files a launch itself adds: the launcher, the stand-in and its record.
OWN = ('Fennowick.exe', 'kivo.exe', 'kivo-record.txt')


def expect_version(s, expected, what):
    files = {name: content for name, content in folder_files(s).items() if name not in OWN}
    ours = [name for name in files if is_ours(name)]
    check(not ours, f'{what}: files of ours left: {ours}')
    archives = sorted(name for name in files if name.lower() in ('update.zip', 'temp\\update.zip'))
    files = {name: content for name, content in files.items() if name.lower() not in ('update.zip', 'temp\\update.zip')}
    if files != expected:
        differ = sorted(set(files) ^ set(expected)) or sorted(n for n in files if files[n] != expected[n])
        raise Failure(f'{what}: not the expected version; differing: {differ[:5]}')
    return archives


def release_file(s):
    return s.helper_folder + '\\release'


def start_holder(s, held, *share, program=None):
    """Runs `program` (probe.exe or a copy of it) holding `held` until release_holder lets go."""
    program = program or s.helper_folder + '\\probe.exe'
    holder = s.wine.spawn([program, 'hold-file', utf16_hex(held), utf16_hex(release_file(s)), *share])
    check(poll(lambda: os.path.exists(s.unix_path(held + '.held')), 20), f'{program} holds {held}')
    os.remove(s.unix_path(held + '.held'))
    return holder


def release_holder(s, holder):
    s.write_file(release_file(s), b'')
    holder.wait(30)


@scenario('update_bad_crc_in_a_middle_entry')
def bad_crc_in_a_middle_entry(s):
    # One entry whose data fails its CRC-32: the archive is bad, nothing of it is installed, and it
    # is deleted. The entries before it were written, but only beside their targets.
    install_old(s)
    files = update_files()
    archive = bytearray(make_zip(files, stored=('app\\lang\\en.txt',)))
    at = archive.find(b'english 2.0')
    check(at > 0, 'the stored entry in the archive')
    archive[at] ^= 0x20
    stage(s, bytes(archive))
    s.launch('forcerun:')
    s.wait_for_starts(1)
    archives = expect_version(s, OLD, 'after the launch')
    check_equal(archives, [], 'the bad update deleted')


@scenario('update_target_held_open')
def target_held_open(s):
    # Another program holds one target open without sharing: the old version stays whole and the
    # update staged; once the program lets go, the next launch installs it whole.
    install_old(s)
    stage(s, make_zip(update_files()))
    held = s.install_folder + '\\app\\core.dll'
    holder = start_holder(s, held)
    started = time.monotonic()
    s.launch('forcerun:')
    s.log(f'the blocked launch took {time.monotonic() - started:.2f} s')
    s.wait_for_starts(1)
    archives = expect_version(s, OLD, 'while the file is held')
    check_equal(archives, ['update.zip'], 'the update staged')

    release_holder(s, holder)
    s.end_main_application()
    s.launch('forcerun:')
    s.wait_for_starts(2)
    new = dict(OLD, **update_files())
    check_equal(expect_version(s, new, 'after the release'), [], 'the update gone')


@scenario('update_killed_during_extraction')
def killed_during_extraction(s):
    # Wine ends every process at once while the launcher writes the new files; the next launch
    # finishes or undoes that installation and installs the update whole.
    install_old(s)
    files = update_files(count=4000)
    stage(s, make_zip(files))
    args = s._exact_run_args(s.launcher_path, ' forcerun:', 'C:\\windows')
    launcher = s.wine.spawn(args)
    bulk = s.unix_path(s.install_folder) + '/bulk'

    def writing():
        # Well into the new files: a few hundred written (in their places, in the folders the
        # update makes).
        written = sum(len(names) for _, _, names in os.walk(bulk))
        return written >= 200
    check(poll(writing, 60, interval=0.01), 'the launcher writes the update')
    s.wine.kill()
    launcher.wait(30)
    left = [name for name in folder_files(s) if is_ours(name)]
    check('~fwinstall.jnl' in left, 'the kill left an installation open')
    s.log(f'the kill left {len(left)} files of ours')
    check_equal(s.start_records(), [], 'no kivo.exe started by the killed launch')

    s.wine.start_session()
    started = time.monotonic()
    s.launch('forcerun:', timeout=120)
    s.wait_for_starts(1)
    s.log(f'the next launch took {time.monotonic() - started:.1f} s')
    new = dict(OLD, **files)
    check_equal(expect_version(s, new, 'after the next launch'), [], 'the update gone')


# --- files in use ------------------------------------------------------------------------------------

def ours(s):
    """The files of ours below the install folder, relative."""
    return sorted(name for name in folder_files(s) if is_ours(name))


def read_installed(s, name):
    with open(os.path.join(s.install_path, name.replace('\\', '/')), 'rb') as f:
        return f.read()


def attributes(s, windows_path):
    result = s.probe('attributes', utf16_hex(windows_path))
    check_equal(result.returncode, 0, f'the attributes of {windows_path}')
    return int(result.stdout.decode().strip(), 16)


@scenario('update_replaces_the_launcher')
def replaces_the_launcher(s):
    # The update carries a new Fennowick.exe: the launch that runs the old one moves itself aside
    # and installs the new one; the next launch, the new launcher, deletes the old one.
    install_old(s)
    old_launcher = read_installed(s, 'Fennowick.exe')
    new_launcher = old_launcher + b'\0' * 16 + b'the new launcher'  # runs as well: data after the image
    files = dict(update_files(), **{'Fennowick.exe': new_launcher})
    stage(s, make_zip(files))
    s.launch('forcerun:')
    s.wait_for_starts(1)
    check(read_installed(s, 'Fennowick.exe') == new_launcher, 'the new launcher installed')
    left = ours(s)
    s.log(f'after the launch that replaced itself: {left}')
    asides = [name for name in left if name.lower().endswith('.old')]
    check(len(asides) == 1 and read_installed(s, asides[0]) == old_launcher, 'the old launcher set aside')
    check('~fwaside.lst' in left, 'the set-aside file listed')

    s.end_main_application()
    s.launch('forcerun:')
    s.wait_for_starts(2)
    check_equal(ours(s), [], 'files of ours after the new launcher ran')
    check_equal(expect_version(s, dict(OLD, **update_files()), 'after the second launch'), [], 'the update gone')


@scenario('update_replaces_a_running_helper')
def replaces_a_running_helper(s):
    # A helper program of the application still runs when the update comes (the launcher ends only
    # kivo.exe): it is replaced all the same, and its old file goes once it has ended.
    install_old(s)
    helper = s.install_folder + '\\app\\helper.exe'
    shutil.copyfile(s.unix_path(s.helper_folder + '\\probe.exe'), s.unix_path(helper))
    s.write_file(s.helper_folder + '\\token.txt', b'held by the helper')
    running = start_holder(s, s.helper_folder + '\\token.txt', program=helper)
    new_helper = read_installed(s, 'app\\helper.exe') + b'\0' * 16 + b'helper 2.0'
    files = dict(update_files(), **{'app\\helper.exe': new_helper})
    stage(s, make_zip(files))
    s.launch('forcerun:')
    s.wait_for_starts(1)
    check(read_installed(s, 'app\\helper.exe') == new_helper, 'the new helper installed while the old one runs')
    check(running.poll() is None, 'the old helper still runs')
    left = ours(s)
    s.log(f'while the old helper runs: {left}')
    check(len(left) == 2 and left[0].startswith('app\\~fw') and left[0].endswith('.old'), 'the old helper set aside')
    check(read_installed(s, left[0]) == read_installed(s, 'app\\helper.exe')[:-26], 'the old helper in it')

    release_holder(s, running)
    s.end_main_application()
    s.launch('forcerun:')
    s.wait_for_starts(2)
    check_equal(ours(s), [], 'files of ours once the old helper ended')
    check_equal(expect_version(s, dict(OLD, **files), 'after the helper ended'), [], 'the update gone')


@scenario('update_replaces_a_file_held_sharing_deletion')
def replaces_a_file_held_sharing_deletion(s):
    # Another program reads a target and shares its deletion: the target is replaced; the program
    # keeps reading the old file, which goes once the program lets it go.
    install_old(s)
    stage(s, make_zip(update_files()))
    held = s.install_folder + '\\app\\core.dll'
    holder = start_holder(s, held, 'read-delete')
    s.launch('forcerun:')
    s.wait_for_starts(1)
    new = dict(OLD, **update_files())
    check(read_installed(s, 'app\\core.dll') == new['app\\core.dll'], 'the held file replaced')
    s.log(f'while the old file is held: {ours(s)}')
    release_holder(s, holder)
    check_equal(expect_version(s, new, 'once released'), [], 'the update gone')


@scenario('update_replaces_a_read_only_file')
def replaces_a_read_only_file(s):
    # A first update installs readme.txt read-only (an entry made on Windows NTFS, host 10, with
    # the read-only bit); the next one replaces it with a file that is not read-only, as its entry
    # says. Read as a Unix mode, as before, host 10 made every file read-only.
    install_old(s)
    first = io.BytesIO()
    with zipfile.ZipFile(first, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, content in (('readme.txt', b'readme 1.5, read-only'), ('app/lang/en.txt', b'english 1.5')):
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
            info.create_system = 10
            info.external_attr = 0x21 if name == 'readme.txt' else 0x20
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, content)
    stage(s, first.getvalue())
    s.launch('forcerun:')
    s.wait_for_starts(1)
    readme = s.install_folder + '\\readme.txt'
    check(attributes(s, readme) & 0x1, 'readme.txt installed read-only')
    check_equal(attributes(s, s.install_folder + '\\app\\lang\\en.txt') & 0x1, 0, 'an NTFS entry without the bit')

    stage(s, make_zip(update_files()))
    s.end_main_application()
    s.launch('forcerun:')
    s.wait_for_starts(2)
    check_equal(expect_version(s, dict(OLD, **update_files()), 'after the second update'), [], 'the update gone')
    check_equal(attributes(s, readme) & 0x1, 0, 'the new readme.txt as its entry has it')


@scenario('update_deep_file_and_a_duplicate')
def deep_file_and_a_duplicate(s):
    # A file so deep that a temporary name beside it would not fit in 259 units: the names of
    # ours go in the install folder itself, and the file moves in from there. And two entries for
    # readme.txt, the first read-only: only the last is installed, as its entry has it.
    install_old(s)
    base = len(s.install_folder) + 1
    deep = 'd' * (259 - base - len('\\f.txt'))
    check(base + len(deep) + len('\\~fw00000.tmp') > 259, 'no room for a temporary name beside the deep file')
    old = dict(OLD, **{deep + '\\f.txt': b'deep 1.0'})
    for name, content in old.items():
        s.write_file(s.install_folder + '\\' + name, content)
    data = io.BytesIO()
    with zipfile.ZipFile(data, 'w', zipfile.ZIP_DEFLATED) as archive:
        first = zipfile.ZipInfo('readme.txt', date_time=(2024, 5, 6, 7, 8, 10))
        first.external_attr = 0x21
        archive.writestr(first, b'readme 1.5, read-only')
        archive.writestr(deep + '/f.txt', b'deep 2.0')
        for name, content in update_files().items():
            archive.writestr(name.replace('\\', '/'), content)
    stage(s, data.getvalue())
    s.launch('forcerun:')
    s.wait_for_starts(1)
    new = dict(old, **update_files(), **{deep + '\\f.txt': b'deep 2.0'})
    check_equal(expect_version(s, new, 'after the launch'), [], 'the update gone')
    check_equal(attributes(s, s.install_folder + '\\readme.txt') & 0x1, 0, 'readme.txt as its last entry has it')
