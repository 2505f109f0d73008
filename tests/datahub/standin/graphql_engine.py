"""GraphQL over an SDL file with graphql-core 2 (Debian 12) or 3 (Debian 13).

Both parse, validate and execute a query against the schema; they differ in
what a schema built from SDL can do, which is mended here once:
- graphql-core 2 reads no `implements A & B` (only the older `A, B`), so the
  ampersands are turned into commas before it parses;
- its custom scalars serialize to null and its abstract types resolve to
  nothing, so Long, the interfaces and the unions get real functions;
- its default resolver calls a callable without the field's arguments, 3's
  with them: every field gets one resolver that reads a dict's key and calls
  a callable with the arguments, so the data is the same for both.

A resolved object is a dict; one that stands for an interface or a union
names its type under "__typename". An error a resolver raises as
`DataHubError` reaches the reply with DataHub's `extensions {code, type}`.
"""
import logging
import re

import graphql

MAJOR = int(graphql.__version__.split(".")[0])

# The HTTP-like codes DataHub puts in an error's extensions, by type name.
ERROR_CODES = {"BAD_REQUEST": 400, "UNAUTHORIZED": 403, "NOT_FOUND": 404, "CONFLICT": 409, "SERVER_ERROR": 500}


class DataHubError(Exception):
    """An error DataHub reports in the reply, e.g. DataHubError("BAD_REQUEST", "...")."""

    def __init__(self, error_type, message):
        super().__init__(message)
        self.error_type = error_type


def _resolve_field(source, info, **args):
    value = source.get(info.field_name) if isinstance(source, dict) else None
    return value(**args) if callable(value) else value


def _resolve_type_name(value, *_):
    return value["__typename"]


def _is_long(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _long_to_reply(value):
    if not _is_long(value):
        raise TypeError(f"Long cannot represent {value!r}")
    return value


# graphql-core 2 takes None from a parse function for "not a Long"; 3 takes an exception.
def _not_a_long(what):
    if MAJOR == 2:
        return None
    raise TypeError(f"Long cannot represent {what}")


def _long_from_variable(value):
    return value if _is_long(value) else _not_a_long(repr(value))


def _long_from_literal(node, *_):
    int_node = graphql.language.ast.IntValue if MAJOR == 2 else graphql.language.IntValueNode
    return int(node.value) if isinstance(node, int_node) else _not_a_long("a literal that is no integer")


def _finish(schema):
    for named in (schema.get_type_map() if MAJOR == 2 else schema.type_map).values():
        if named.name.startswith("__"):
            continue
        if isinstance(named, graphql.GraphQLObjectType):
            for field in named.fields.values():
                setattr(field, "resolver" if MAJOR == 2 else "resolve", _resolve_field)
        elif isinstance(named, (graphql.GraphQLInterfaceType, graphql.GraphQLUnionType)):
            named.resolve_type = _resolve_type_name
        elif isinstance(named, graphql.GraphQLScalarType) and named.name == "Long":
            named.serialize = _long_to_reply
            named.parse_value = _long_from_variable
            named.parse_literal = _long_from_literal
    return schema


def load_schema(path):
    with open(path, encoding="utf-8") as sdl_file:
        sdl = sdl_file.read()
    if MAJOR == 2:
        sdl = re.sub(r"(implements\s+\w+(?:\s*&\s*\w+)*)", lambda m: m.group(1).replace("&", ","), sdl)
        return _finish(graphql.build_ast_schema(graphql.parse(sdl)))
    return _finish(graphql.build_schema(sdl))


def _locations(error):
    return [{"line": loc.line, "column": loc.column} for loc in (getattr(error, "locations", None) or [])]


def _refusal(errors, classification):
    return {"errors": [{"message": str(e), "locations": _locations(e),
                        "extensions": {"classification": classification}} for e in errors], "data": None}


def _field_error(error):
    original = getattr(error, "original_error", None)
    if isinstance(original, DataHubError):
        message, error_type = str(original), original.error_type
    else:
        message, error_type = "An unknown error occurred.", "SERVER_ERROR"
        logging.getLogger("standin").error("resolver failed: %r", original or error)
    extensions = {"code": ERROR_CODES[error_type], "type": error_type, "classification": "DataFetchingException"}
    return {"message": message, "locations": _locations(error), "path": list(getattr(error, "path", None) or []),
            "extensions": extensions}


def outline(query):
    """(the first operation's name or None, the top-level field names it selects), or (None, ()) if
    the query does not parse."""
    try:
        document = graphql.parse(query)
    except graphql.GraphQLError:
        return None, ()
    operations = [d for d in document.definitions
                  if type(d).__name__ in ("OperationDefinition", "OperationDefinitionNode")]
    if not operations:
        return None, ()
    name = operations[0].name.value if operations[0].name else None
    return name, tuple(selection.name.value for operation in operations
                       for selection in operation.selection_set.selections if hasattr(selection, "name"))


def run(schema, query, variables, operation_name, root):
    """Parses, validates and executes; returns the reply as DataHub shapes it."""
    try:
        document = graphql.parse(query)
    except graphql.GraphQLError as error:
        return _refusal([error], "InvalidSyntax")
    invalid = graphql.validate(schema, document)
    if invalid:
        return _refusal(invalid, "ValidationError")
    try:
        result = graphql.execute(schema, document, root_value=root, variable_values=variables,
                                 operation_name=operation_name)
    except graphql.GraphQLError as error:
        # A bad variable or operation name: graphql-core 2 raises it, 3 returns it with no path.
        return _refusal([error], "ValidationError")
    if MAJOR > 2 and result.errors and not any(e.path for e in result.errors):
        return _refusal(result.errors, "ValidationError")
    reply = {"data": result.data}
    if result.errors:
        reply["errors"] = [_field_error(e) for e in result.errors]
    return reply


# graphql-core 2 logs a traceback for every error a resolver raises.
logging.getLogger("graphql.execution.utils").setLevel(logging.CRITICAL)
logging.getLogger("graphql.execution.executor").setLevel(logging.CRITICAL)
