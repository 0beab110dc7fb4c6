"""The type stubs and docstrings against the module itself: what an editor's
completion and help() show must be what the functions take."""

import ast
import inspect
import os

import pytest

import ovrel
from ovrel import _ovrel

STUB = ast.parse(open(os.path.join(os.path.dirname(ovrel.__file__), "__init__.pyi")).read())
STUB_DEFS = {node.name: node for node in STUB.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def stub_parameters(function):
    args = function.args
    return ([a.arg for a in args.posonlyargs + args.args], [a.arg for a in args.kwonlyargs])


def test_every_public_name_has_a_stub_and_a_docstring():
    for name in ovrel.__all__:
        assert name in STUB_DEFS, name
        assert inspect.getdoc(getattr(ovrel, name)), name


def test_stub_signatures_are_the_functions_signatures():
    for name in ["read", "info", "open", "write_pc2", "write_mdd"]:
        positional, keyword_only = stub_parameters(STUB_DEFS[name])
        parameters = inspect.signature(getattr(ovrel, name)).parameters.values()
        assert positional == [p.name for p in parameters
                              if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)], name
        assert keyword_only == [p.name for p in parameters if p.kind == p.KEYWORD_ONLY], name


def test_convert_keywords_are_the_bindings_options():
    positional, keyword_only = stub_parameters(STUB_DEFS["convert"])
    assert positional == ["src", "dst"]
    assert keyword_only == list(_ovrel.CONVERT_KEYWORDS)
    for keyword in _ovrel.CONVERT_KEYWORDS:
        assert f"\n      {keyword}=" in ovrel.convert.__doc__, keyword


# Functions whose options are the library's keywords, and the binding's list of them.
KEYWORD_FUNCTIONS = [
    ("check", ["path"], _ovrel.CHECK_KEYWORDS, []),
    ("diff", ["a", "b"], _ovrel.DIFF_KEYWORDS, []),
    ("convert", ["src", "dst"], _ovrel.CONVERT_KEYWORDS, []),
    ("convert_many", ["paths", "out_dir", "client"], _ovrel.CONVERT_KEYWORDS, ["max_workers"]),
]


@pytest.mark.parametrize("name,positional,keywords,own", KEYWORD_FUNCTIONS,
                         ids=[k[0] for k in KEYWORD_FUNCTIONS])
def test_stubs_name_every_keyword_the_function_takes(name, positional, keywords, own):
    stub_positional, keyword_only = stub_parameters(STUB_DEFS[name])
    assert stub_positional == positional
    assert keyword_only == own + list(keywords)
    # At run time: each keyword of the stub is taken (a wrong value may be
    # refused, never the keyword itself), and one it does not name is not.
    function = getattr(ovrel, name)
    arguments = {"check": ("x.pc2",), "diff": ("x.pc2", "y.pc2"), "convert": ("x.pc2",),
                 "convert_many": ([], "/nonexistent-ovrel-dir/")}[name]
    for keyword in keywords:
        try:
            function(*arguments, **{keyword: object()})
        except TypeError as error:
            assert "unexpected keyword" not in str(error), (name, keyword, error)
        except (ValueError, OSError):
            pass
    with pytest.raises(TypeError, match="unexpected keyword argument 'no_such_option'"):
        function(*arguments, no_such_option=1)
    # help() lists them (convert_many's are convert's, documented there).
    for keyword in keywords if name != "convert_many" else []:
        assert keyword in function.__doc__, (name, keyword)


def test_every_parameter_of_every_public_function_has_a_type():
    for name in ovrel.__all__:
        node = STUB_DEFS[name]
        functions = [node] if isinstance(node, ast.FunctionDef) else [
            n for n in node.body if isinstance(n, ast.FunctionDef)]
        for function in functions:
            args = function.args
            for arg in args.posonlyargs + args.args + args.kwonlyargs:
                if arg.arg in ("self", "cls"):
                    continue
                assert arg.annotation is not None, (name, function.name, arg.arg)
            assert function.returns is not None, (name, function.name)


def test_the_package_holds_no_byte_order_of_a_format():
    # The library knows how each format stores its values; the Python code
    # takes the order from it (CacheWriter.byte_order), never spells one.
    import re
    folder = os.path.dirname(ovrel.__file__)
    spelled = re.compile(r"""["'][<>=|]?[<>]f4["']|["']big["']|["']little["']|newbyteorder\(["'][<>]""")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py"):
            text = open(os.path.join(folder, name)).read()
            assert not spelled.search(text), (name, spelled.search(text).group(0))
