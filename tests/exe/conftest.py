"""What ctest hands the executable checks' pytest files: the built program, its code before
linking and the fixtures built beside it. Each option is the file a check reads; a test
that needs one it was not given fails and names it (required_option)."""

import os

import pytest

# (option, what it names, how many: 1 or "+")
OPTIONS = (
    ("--exe", "the program as built (osver.exe)", 1),
    ("--program-code", "the program's own objects and libraries", "+"),
    ("--build-config", "the build configuration ctest runs", 1),
    ("--compile-commands", "the build's compile_commands.json", 1),
    ("--guarded", "stack_fixture.cpp built with the stack protector", 1),
    ("--unguarded", "stack_fixture.cpp built without it", 1),
    ("--nt52-program", "the import check's program of NT 5.2 calls", 1),
    ("--vista-program", "the import check's program with a Windows Vista call", 1),
)


def pytest_addoption(parser):
    for option, what, count in OPTIONS:
        parser.addoption(option, nargs="+" if count == "+" else None, default=None, help=what)


def required_option(config, option, is_file=True):
    """The value of `option`; the test fails, naming it, when it is missing or names no file:
    a check given nothing to read must not pass."""
    value = config.getoption(option)
    what = {name: text for name, text, _ in OPTIONS}[option]
    if not value:
        pytest.fail(f"{option} ({what}) was not given: nothing to check")
    if is_file:
        for path in value if isinstance(value, list) else [value]:
            if not os.path.isfile(path):
                pytest.fail(f"{option} ({what}): no file {path}")
    return value


@pytest.fixture(scope="session")
def given(pytestconfig):
    """given(option): the value of an option above, as required_option reads it."""
    return lambda option, is_file=True: required_option(pytestconfig, option, is_file)
