"""What graphql-java, GMS's GraphQL library, says of a query it refuses, in its own words.

graphql-core finds the same faults but words them its own way, and a producer
that learns a release from a refusal ("Field 'incidentStatus' in type 'Incident'
is undefined") must meet the text GMS sends. Modelled here, before graphql-core
looks: an unknown field, an unknown or missing argument, an argument literal of
the wrong type or enum value (rules FieldsOnCorrectType, KnownArgumentNames,
ProvidedNonNullArguments, ArgumentsOfCorrectType), and variables coerced as
graphql-java's ValuesResolverConversion coerces them. Any other refusal keeps
graphql-core's text in graphql-java's shape.

Each follows graphql-java at the version a release pins (DataHub's build.gradle:
21.5 at v0.15.0.2 d6646d4eaa, 22.3 at v1.6.0.15 dbeb90230e): graphql-java
v21.5 25667a13e and v22.3 d6dbf6156, src/main/java/graphql/validation/
(TraversalContext, AbstractRule, ArgumentValidationUtil, ValidationUtil,
rules/*) and src/main/resources/i18n/Validation.properties, Scalars.properties.

With introspection off, GMS (GraphQLEngine.java, v0.15.0.2 d6646d4eaa and
v1.6.0.15 dbeb90230e) sets NoIntrospectionGraphqlFieldVisibility, which
blocks the fields whose "Type.field" matches "__.*": every field of __Schema,
__Type and the other introspection types. `__schema` and `__type` themselves
are system fields that validation finds without asking the visibility
(TraversalContext.getFieldDef), and so is `__typename`: so `{ __schema {
types { name } } }` is refused for `types`, and `__typename` still answers.
"""
import decimal
import re

import graphql

MAJOR = int(graphql.__version__.split(".")[0])
CLASSIFICATION = {"classification": "ValidationError"}
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
# What java.math.BigDecimal parses.
JAVA_DECIMAL = re.compile(r"^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")
# graphql-java's AST class names where graphql-core's differ.
JAVA_NODE_NAMES = {"ListValue": "ArrayValue", "Variable": "VariableReference"}
SCHEMA_META, TYPE_META, TYPENAME_META = (graphql.type.introspection.SchemaMetaFieldDef,
                                         graphql.type.introspection.TypeMetaFieldDef,
                                         graphql.type.introspection.TypeNameMetaFieldDef)


class Refused(Exception):
    """A variable that graphql-java will not coerce: .error is the reply's one error."""

    def __init__(self, error):
        super().__init__(error["message"])
        self.error = error


def kind(node):
    """graphql-core 2's AST class name, or 3's without its "Node"."""
    name = type(node).__name__
    return name[:-4] if name.endswith("Node") else name


def location(query, node):
    start = node.loc.start
    line_start = query.rfind("\n", 0, start) + 1
    return {"line": query.count("\n", 0, start) + 1, "column": start - line_start + 1}


def _named(type_):
    while isinstance(type_, (graphql.GraphQLNonNull, graphql.GraphQLList)):
        type_ = type_.of_type
    return type_


def _composite(type_):
    named = _named(type_) if type_ is not None else None
    kinds = (graphql.GraphQLObjectType, graphql.GraphQLInterfaceType, graphql.GraphQLUnionType)
    return named if isinstance(named, kinds) else None


def _enum_names(enum_type):
    return [v.name for v in enum_type.values] if MAJOR == 2 else list(enum_type.values)


def _has_default(definition):
    value = getattr(definition, "default_value", None)
    return value is not None and value is not getattr(graphql, "Undefined", None)


def _root_type(schema, operation):
    name = operation.operation if MAJOR == 2 else operation.operation.value
    if MAJOR == 2:
        return schema.get_query_type() if name == "query" else schema.get_mutation_type()
    return schema.query_type if name == "query" else schema.mutation_type


def _java_value(node):
    """An AST value as graphql-java's toString() writes it, e.g. EnumValue{name='OPEN'}."""
    node_kind = kind(node)
    if node_kind == "EnumValue":
        return f"EnumValue{{name='{node.value}'}}"
    if node_kind == "StringValue":
        return f"StringValue{{value='{node.value}'}}"
    if node_kind == "IntValue":
        return f"IntValue{{value={int(node.value)}}}"
    if node_kind in ("FloatValue", "BooleanValue"):
        value = str(node.value).lower() if node_kind == "BooleanValue" else node.value
        return f"{node_kind}{{value={value}}}"
    if node_kind == "NullValue":
        return "NullValue{}"
    if node_kind == "ListValue":
        return f"ArrayValue{{values=[{', '.join(_java_value(v) for v in node.values)}]}}"
    if node_kind == "ObjectValue":
        fields = ", ".join(f"ObjectField{{name='{f.name.value}', value={_java_value(f.value)}}}"
                           for f in node.fields)
        return f"ObjectValue{{objectFields=[{fields}]}}"
    return f"VariableReference{{name='{node.name.value}'}}"


def _java_class(node):
    return JAVA_NODE_NAMES.get(kind(node), kind(node))


# What each built-in scalar's parseLiteral throws for a literal it refuses (Graphql*Coercing.java),
# or None if it takes it. Long and other custom scalars are left to graphql-core.
def _scalar_literal_problem(scalar, node):
    node_kind = kind(node)
    if scalar.name == "Int":
        if node_kind != "IntValue":
            return f"Expected an AST type of 'IntValue' but it was a '{_java_class(node)}'"
        if not INT_MIN <= int(node.value) <= INT_MAX:
            return f"Expected value to be in the integer range, but it was a '{int(node.value)}'"
    elif scalar.name == "String" and node_kind != "StringValue":
        return f"Expected an AST type of 'StringValue' but it was a '{_java_class(node)}'"
    elif scalar.name == "Boolean" and node_kind != "BooleanValue":
        return f"Expected an AST type of 'BooleanValue' but it was a '{_java_class(node)}'"
    elif scalar.name == "Float" and node_kind not in ("IntValue", "FloatValue"):
        return f"Expected an AST type of 'IntValue' or 'FloatValue' but it was a '{_java_class(node)}'"
    return None


class _ArgumentCheck:
    """ArgumentValidationUtil over ValidationUtil.isValidLiteralValue: the first fault in an argument."""

    def __init__(self, argument):
        self.names = []
        self.value = argument.value
        self.key, self.extra = None, []

    def valid(self, node, type_):
        if node is None or kind(node) == "NullValue":
            if isinstance(type_, graphql.GraphQLNonNull):
                self.key, self.value = "null", node
                return False
            return True
        if kind(node) == "Variable":
            return True
        if isinstance(type_, graphql.GraphQLNonNull):
            return self.valid(node, type_.of_type)
        if isinstance(type_, graphql.GraphQLScalarType):
            problem = _scalar_literal_problem(type_, node)
            if problem:
                self.key, self.value, self.extra = "scalar", node, [type_.name, problem]
            return problem is None
        if isinstance(type_, graphql.GraphQLEnumType):
            if kind(node) != "EnumValue":
                problem = f"Expected an AST type of 'EnumValue' but it was a '{_java_class(node)}'"
            elif node.value not in _enum_names(type_):
                problem = f"Literal value not in allowable values for enum '{type_.name}' - '{_java_value(node)}'"
            else:
                return True
            self.key, self.value, self.extra = "scalar", node, [type_.name, problem]
            return False
        if isinstance(type_, graphql.GraphQLList):
            if kind(node) != "ListValue":
                return self.valid(node, type_.of_type)
            for index, item in enumerate(node.values):
                if not self.valid(item, type_.of_type):
                    self.names.insert(0, f"[{index}]")
                    return False
            return True
        return self._valid_object(node, type_)

    def _valid_object(self, node, type_):
        if kind(node) != "ObjectValue":
            self.key = "not_object"
            return False
        given = {f.name.value: f for f in node.fields}
        missing = [name for name, field in type_.fields.items()
                   if isinstance(field.type, graphql.GraphQLNonNull) and not _has_default(field) and name not in given]
        if missing:
            self.key, self.extra = "missing", [f"[{', '.join(missing)}]"]
            return False
        for field in node.fields:
            definition = type_.fields.get(field.name.value)
            if definition is None:
                self.key, self.extra = "extra", [type_.name, field.name.value]
                return False
            if not self.valid(field.value, definition.type):
                self.names.insert(0, field.name.value)
                return False
        return True

    def message(self, argument_name):
        path = argument_name + "".join(n if n.startswith("[") else "." + n for n in self.names)
        value = _java_value(self.value) if self.value is not None else "null"
        start = f"argument '{path}' with value '{value}'"
        if self.key == "null":
            return f"{start} must not be null"
        if self.key == "scalar":
            return f"{start} is not a valid '{self.extra[0]}' - {self.extra[1]}"
        if self.key == "not_object":
            return f"{start} must be an object type"
        if self.key == "missing":
            return f"{start} is missing required fields '{self.extra[0]}'"
        return f"{start} contains a field not in '{self.extra[0]}': '{self.extra[1]}'"


class _Validator:
    def __init__(self, schema, query, introspection):
        self.schema, self.query, self.introspection = schema, query, introspection
        self.query_type = schema.get_query_type() if MAJOR == 2 else schema.query_type
        self.names = []
        self.errors = []

    def run(self, document):
        for definition in document.definitions:
            if kind(definition) == "OperationDefinition":
                self._selections(definition.selection_set, _root_type(self.schema, definition))
            elif kind(definition) == "FragmentDefinition":
                self.names.append(definition.name.value)
                condition = self.schema.get_type(definition.type_condition.name.value)
                self._selections(definition.selection_set, _composite(condition))
                self.names.pop()
        return self.errors

    def _error(self, error_type, node, text):
        path = f"@[{'/'.join(self.names)}]" if self.names else ""
        self.errors.append({"message": f"Validation error ({error_type}{path}) : {text}",
                            "locations": [location(self.query, node)], "extensions": dict(CLASSIFICATION)})

    def _field_definition(self, parent, name):
        if parent is self.query_type and name in ("__schema", "__type"):
            return SCHEMA_META if name == "__schema" else TYPE_META
        if name == "__typename":
            return TYPENAME_META
        if isinstance(parent, graphql.GraphQLUnionType):
            return None
        if not self.introspection and parent.name.startswith("__"):
            return None
        return parent.fields.get(name)

    def _selections(self, selection_set, parent):
        for selection in selection_set.selections:
            if kind(selection) == "Field":
                self._field(selection, parent)
            elif kind(selection) == "InlineFragment":
                condition = selection.type_condition
                inner = _composite(self.schema.get_type(condition.name.value)) if condition else parent
                self._selections(selection.selection_set, inner)

    def _field(self, node, parent):
        name = node.name.value
        self.names.append(name)
        definition = self._field_definition(parent, name) if parent is not None else None
        if parent is not None and definition is None:
            self._error("FieldUndefined", node, f"Field '{name}' in type '{parent.name}' is undefined")
        given = {a.name.value: a for a in node.arguments or []}
        for arg_name, arg in (definition.args.items() if definition else ()):
            required = isinstance(arg.type, graphql.GraphQLNonNull) and not _has_default(arg)
            if required and arg_name not in given:
                self._error("MissingFieldArgument", node, f"Missing field argument '{arg_name}'")
            elif required and kind(given[arg_name].value) == "NullValue":
                self._error("NullValueForNonNullArgument", node, f"Null value for non-null field argument '{arg_name}'")
        for argument in node.arguments or []:
            arg_definition = definition.args.get(argument.name.value) if definition else None
            if arg_definition is not None:
                check = _ArgumentCheck(argument)
                if not check.valid(argument.value, arg_definition.type):
                    self._error("WrongType", argument, check.message(argument.name.value))
            elif definition is not None:
                self._error("UnknownArgument", argument, f"Unknown field argument '{argument.name.value}'")
        if node.selection_set and definition is not None:
            self._selections(node.selection_set, _composite(definition.type))
        self.names.pop()


# GoodFaithIntrospection (graphql-java v21.5 25667a13e and v22.3 d6dbf6156, both on by default, which
# GMS leaves them): an operation that asks for introspection may hold each of these once only, by
# result key, or graphql-java answers BadFaithIntrospectionError and runs nothing.
GOOD_FAITH_ONCE = (("Query", "__schema"), ("Query", "__type"), ("__Type", "fields"), ("__Type", "inputFields"),
                   ("__Type", "interfaces"), ("__Type", "possibleTypes"))
INTROSPECTION_TYPES = {"__schema": "__Schema", "__type": "__Type"}
# What each introspection type's fields hold, as far as the count needs.
INTROSPECTION_FIELD_TYPES = {("__Schema", "types"): "__Type", ("__Schema", "queryType"): "__Type",
                             ("__Schema", "mutationType"): "__Type", ("__Schema", "subscriptionType"): "__Type",
                             ("__Type", "ofType"): "__Type", ("__Type", "interfaces"): "__Type",
                             ("__Type", "possibleTypes"): "__Type", ("__Type", "fields"): "__Field",
                             ("__Type", "inputFields"): "__InputValue", ("__Field", "type"): "__Type",
                             ("__Field", "args"): "__InputValue", ("__InputValue", "type"): "__Type"}


def bad_faith_introspection(document):
    """The error graphql-java gives an operation that asks for introspection in bad faith, or None.
    Introspection.isIntrospectionSensible checks only operations selecting __schema or __type."""
    fragments = {d.name.value: d for d in document.definitions if kind(d) == "FragmentDefinition"}
    counts = {}

    def walk(selection_set, type_name):
        for selection in selection_set.selections:
            if kind(selection) == "FragmentSpread":
                walk(fragments[selection.name.value].selection_set, type_name)
            elif kind(selection) == "InlineFragment":
                walk(selection.selection_set, type_name)
            elif kind(selection) == "Field":
                name = selection.name.value
                counts[(type_name, name)] = counts.get((type_name, name), 0) + 1
                inner = INTROSPECTION_TYPES.get(name) if type_name == "Query" else \
                    INTROSPECTION_FIELD_TYPES.get((type_name, name))
                if inner and selection.selection_set:
                    walk(selection.selection_set, inner)

    for definition in document.definitions:
        if kind(definition) == "OperationDefinition":
            walk(definition.selection_set, "Query")
    if not counts.get(("Query", "__schema")) and not counts.get(("Query", "__type")):
        return None
    for parent, field in GOOD_FAITH_ONCE:
        if counts.get((parent, field), 0) > 1:
            return {"message": f"This request is not asking for introspection in good faith - {parent}.{field} "
                               "is present too often!", "extensions": {"classification": "BadFaithIntrospection"}}
    return None


def validate(schema, document, query, introspection=True):
    """graphql-java's errors for the faults modelled here, in its traversal order."""
    return _Validator(schema, query, introspection).run(document)


# Variables: ValuesResolverConversion.externalValueToInternalValueForVariables and the scalars'
# parseValue. The reply's values are JSON, which GMS reads with Jackson into these Java classes.
def _java_class_of(value):
    if isinstance(value, bool):
        return "Boolean"
    if isinstance(value, int):
        return "Integer" if INT_MIN <= value <= INT_MAX else "Long" if -2 ** 63 <= value < 2 ** 63 else "BigInteger"
    return {float: "Double", str: "String", list: "ArrayList", dict: "LinkedHashMap"}[type(value)]


def _java_string(value):
    """String.valueOf of what Jackson made of a JSON value."""
    if isinstance(value, bool):
        return str(value).lower()
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, list):
        return "[" + ", ".join(_java_string(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k}={_java_string(v)}" for k, v in value.items()) + "}"
    return "null" if value is None else str(value)


def _as_number(value):
    """Java's new BigDecimal(value.toString()) of a JSON number or string, or None if it throws."""
    text = _java_string(value)
    return decimal.Decimal(text) if JAVA_DECIMAL.match(text) else None


class _NotCoerced(Exception):
    """CoercingParseValueException or NonNullableValueCoercedAsNullException: rewrapped per variable."""


class _TooManyFields(Exception):
    pass


def _coerce_int(value, java):
    # 21.5 converts a string or a number that is a whole int; 22.3 takes numbers and migrates a
    # legacy string to one (LegacyCoercingInputInterceptor), else says why in its own words.
    number = None if isinstance(value, bool) else _as_number(value)
    whole = number is not None and number == number.to_integral_value()
    if whole and INT_MIN <= number <= INT_MAX:
        return int(number)
    if whole and java != "21.5" and not isinstance(value, str):
        raise _NotCoerced(f"Expected value to be in the integer range, but it was a '{int(number)}'")
    raise _NotCoerced(f"Expected a value that can be converted to type 'Int' but it was a '{_java_class_of(value)}'")


def _coerce_boolean(value, java):
    # Both take true/false in any case and numbers (non-zero is true); only the refusal differs.
    if isinstance(value, bool):
        return value
    if isinstance(value, str) and value.lower() in ("true", "false"):
        return value.lower() == "true"
    if isinstance(value, (int, float)):
        return value != 0
    if java == "21.5":
        raise _NotCoerced(f"Expected a value that can be converted to type 'Boolean' but it was a "
                          f"'{_java_class_of(value)}'")
    raise _NotCoerced(f"Expected a Boolean input, but it was a '{_java_class_of(value)}'")


def _coerce(value, type_, java):
    if isinstance(type_, graphql.GraphQLNonNull):
        coerced = _coerce(value, type_.of_type, java)
        if coerced is None:
            raise _NotCoerced(f"Coerced Null value for NonNull type '{type_}'")
        return coerced
    if value is None:
        return None
    if isinstance(type_, graphql.GraphQLEnumType):
        if _java_string(value) not in _enum_names(type_):
            raise _NotCoerced(f"Invalid input for enum '{type_.name}'. No value found for name '{_java_string(value)}'")
        return _java_string(value)
    if isinstance(type_, graphql.GraphQLList):
        return [_coerce(v, type_.of_type, java) for v in (value if isinstance(value, list) else [value])]
    if isinstance(type_, graphql.GraphQLInputObjectType):
        if not isinstance(value, dict):
            raise _NotCoerced(f"Expected type 'Map' but was '{_java_class_of(value)}'. "
                              "Variables for input objects must be an instance of type 'Map'.")
        for name in value:
            if name not in type_.fields:
                raise _TooManyFields(f"The variables input contains a field name '{name}' that is not defined "
                                     f"for input object type '{type_.name}' ")
        coerced = {}
        for name, field in type_.fields.items():
            if isinstance(field.type, graphql.GraphQLNonNull) and value.get(name) is None and not _has_default(field):
                raise _NotCoerced(f"Field '{name}' has coerced Null value for NonNull type '{field.type}'")
            if name in value:
                coerced[name] = _coerce(value[name], field.type, java)
        return coerced
    if type_.name == "Int":
        return _coerce_int(value, java)
    if type_.name == "Boolean":
        return _coerce_boolean(value, java)
    if type_.name in ("String", "ID") and not isinstance(value, str):
        return _java_string(value)  # legacy: anything becomes its text
    return value


def _variable_type(schema, node):
    node_kind = kind(node)
    if node_kind == "NonNullType":
        inner = _variable_type(schema, node.type)
        return inner and graphql.GraphQLNonNull(inner)
    if node_kind == "ListType":
        inner = _variable_type(schema, node.type)
        return inner and graphql.GraphQLList(inner)
    return schema.get_type(node.name.value)


def coerce_variables(schema, document, query, operation_name, variables, java):
    """The variables graphql-java would run with (legacy values migrated, so graphql-core takes them
    too); raises Refused with the one error GMS replies with."""
    operations = [d for d in document.definitions if kind(d) == "OperationDefinition"]
    chosen = [o for o in operations if operation_name is None or (o.name and o.name.value == operation_name)]
    if not chosen:
        return variables
    given = dict(variables or {})
    coerced = dict(given)
    for definition in chosen[0].variable_definitions or []:
        name = definition.variable.name.value
        type_ = _variable_type(schema, definition.type)
        if type_ is None or (name not in given and definition.default_value is not None):
            continue
        where = {"locations": [location(query, definition)]}
        try:
            if isinstance(type_, graphql.GraphQLNonNull) and given.get(name) is None:
                raise _NotCoerced(f"Variable '{name}' has coerced Null value for NonNull type '{type_}'")
            if name in given:
                coerced[name] = _coerce(given[name], type_, java)
        except _NotCoerced as error:
            raise Refused(dict(message=f"Variable '{name}' has an invalid value: {error}", **where,
                               extensions=dict(CLASSIFICATION)))
        except _TooManyFields as error:
            raise Refused({"message": str(error), "extensions": dict(CLASSIFICATION)})
    return coerced
