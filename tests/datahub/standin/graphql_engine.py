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

A reply is shaped as GMS's GraphQLController writes graphql-java's
ExecutionResult.toSpecification(): "errors" (when any), "data", then
"extensions", which is always there and empty, as the controller takes
"tracing" out of what the always-on TracingInstrumentation put in
(GraphQLController.java and GraphQLEngine.java, v0.15.0.2 d6646d4eaa and
v1.6.0.15 dbeb90230e; graphql-java ExecutionResultImpl, GraphqlErrorHelper and
TracingInstrumentation at v21.5 25667a13e and v22.3 d6dbf6156). A query
refused before it runs has "data": null, as TracingInstrumentation rebuilds
the result with its data present.
"""
import logging
import re

import graphql

from . import graphql_java

MAJOR = int(graphql.__version__.split(".")[0])

# The HTTP-like codes DataHub puts in an error's extensions, by type name.
ERROR_CODES = {"BAD_REQUEST": 400, "UNAUTHORIZED": 403, "NOT_FOUND": 404, "CONFLICT": 409, "SERVER_ERROR": 500}
# What DataHubDataFetcherExceptionHandler says of an exception that carries no DataHub error: for
# every one at v0.15.0.2 (d6646d4eaa), and at v1.6.0.15 (dbeb90230e) for one with no message, as
# from then on it says the exception chain's messages ("<message>. Root cause: <cause>").
UNKNOWN_ERROR = "An unknown error occurred."
# The graphql-java release each schema era's GMS pins (build.gradle at v0.15.0.2 d6646d4eaa, v1.6.0.15 dbeb90230e).
GRAPHQL_JAVA = {"older": "21.5", "current": "22.3"}


class DataHubError(Exception):
    """An error DataHub reports in the reply, e.g. DataHubError("BAD_REQUEST", "...")."""

    def __init__(self, error_type, message):
        super().__init__(message)
        self.error_type = error_type


def _fail_where_faulted(source, info, args):
    """Raises the catalogue's field fault where it touches this field, as a resolver whose backend
    failed does."""
    fault = info.context["fault"]
    if fault and _fault_touches(fault, source, info, args):
        raise DataHubError("SERVER_ERROR", fault["message"] or UNKNOWN_ERROR)


def _fault_touches(fault, source, info, args):
    """graphql_error touches top-level fields, field_error its field at any depth; "start" and "urn"
    narrow either to one page or one entity (the field's object, or the urn a top-level field asks for)."""
    top_level = source is info.root_value
    if (fault["kind"] == "graphql_error" and not top_level) or fault["field"] not in (None, info.field_name):
        return False
    given = args.get("input") if isinstance(args.get("input"), dict) else args
    if fault["start"] is not None and (given.get("start") or 0) != fault["start"]:
        return False
    urn = given.get("urn") if top_level else source.get("urn")
    return fault["urn"] is None or urn == fault["urn"]


def _resolve_field(source, info, **args):
    _fail_where_faulted(source, info, args)
    value = source.get(info.field_name) if isinstance(source, dict) else None
    if callable(value):
        # A field resolved by a function is one GMS answers with a resolver of its own.
        calls = info.context["calls"]
        calls[info.field_name] = calls.get(info.field_name, 0) + 1
        return value(**args)
    return value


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


def _refused(errors):
    return {"errors": errors, "data": None, "extensions": {}}


def _core_refusal(errors, classification):
    """graphql-core's own words for a refusal graphql_java.py does not model, in graphql-java's shape."""
    return _refused([{"message": str(e), "locations": _locations(e), "extensions": {"classification": classification}}
                     for e in errors])


def _field_error(error):
    """DataHubGraphQLError as toSpecification writes it (DataHubGraphQLError.java and
    DataHubDataFetcherExceptionHandler.java, v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e): the
    field's location and path, extensions {code, type} and graphql-java's classification."""
    original = getattr(error, "original_error", None)
    if isinstance(original, DataHubError):
        message, error_type = str(original), original.error_type
    else:
        message, error_type = UNKNOWN_ERROR, "SERVER_ERROR"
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


def run(schema, query, variables, operation_name, root, era, introspection=True, field_fault=None, good_faith=True):
    """Parses, validates and executes; returns (the reply as GMS shapes it, {field: resolver calls})."""
    calls = {}
    try:
        document = graphql.parse(query)
    except graphql.GraphQLError as error:
        return _core_refusal([error], "InvalidSyntax"), calls
    refusals = graphql_java.validate(schema, document, query, introspection)
    if refusals:
        return _refused(refusals), calls
    invalid = graphql.validate(schema, document)
    if invalid:
        return _core_refusal(invalid, "ValidationError"), calls
    try:
        variables = graphql_java.coerce_variables(schema, document, query, operation_name, variables,
                                                  GRAPHQL_JAVA[era])
    except graphql_java.Refused as refusal:
        return _refused([refusal.error]), calls
    bad_faith = graphql_java.bad_faith_introspection(document) if introspection and good_faith else None
    if bad_faith:
        return _refused([bad_faith]), calls
    try:
        result = graphql.execute(schema, document, root_value=root, variable_values=variables,
                                 operation_name=operation_name,
                                 context_value={"calls": calls, "fault": field_fault})
    except graphql.GraphQLError as error:
        # A bad variable or operation name: graphql-core 2 raises it, 3 returns it with no path.
        return _core_refusal([error], "ValidationError"), calls
    if MAJOR > 2 and result.errors and not any(e.path for e in result.errors):
        return _core_refusal(result.errors, "ValidationError"), calls
    reply = {"errors": [_field_error(e) for e in result.errors]} if result.errors else {}
    reply.update(data=result.data, extensions={})
    return reply, calls


# graphql-core 2 logs a traceback for every error a resolver raises.
logging.getLogger("graphql.execution.utils").setLevel(logging.CRITICAL)
logging.getLogger("graphql.execution.executor").setLevel(logging.CRITICAL)
