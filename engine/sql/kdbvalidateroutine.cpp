// Validation of routine, trigger, job and script bodies: parameters, declarations and their scopes,
// ITERATE and LEAVE targets, assignment targets, FETCH INTO, CALL, RAISE and RETURN.
#include <string>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbvalidate.h"
#include "sql/kdbvalidater.h"

namespace kdb {

namespace {

// Any mode code other than OUT or INOUT, including a parameter written with no mode, counts as an
// input parameter.
TKDBParamKind ParameterKind(uint8_t code) {
  if (code == ccParamOut) return pkOutput;
  if (code == ccParamInOut) return pkInputOutput;
  return pkInput;
}

// Linear search with SameText; used for the duplicate cursor and statement checks within a single
// block.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& candidate : names) {
    if (SameText(candidate, name)) return true;
  }
  return false;
}

}  // namespace

// The parameters are installed before the block is validated, so names in the body can resolve to
// them; a script without a block only sets its parameters.
void TKDBExprValidater::ValidateScript(TKDBExprToken& script) {
  SetRoutineParameters(script.Child(kScriptParameters));
  if (TKDBExprToken* block = script.Child(kScriptBlock)) ValidateBlock(*block);
}

// parameters_ is engaged even when the text has no parameter list, and is then left empty; null
// entries are skipped, and a parameter without a type node keeps a default-constructed descriptor.
void TKDBExprValidater::SetRoutineParameters(const TKDBExprToken* parameters) {
  parameters_.emplace();
  if (parameters == nullptr) return;
  for (size_t i = 0; i < parameters->ChildCount(); ++i) {
    const TKDBExprToken* parameter = parameters->Child(i);
    if (parameter == nullptr) continue;
    TKDBScopeParameter entry;
    entry.name = parameter->Name();
    entry.kind = ParameterKind(parameter->Code());
    if (const TKDBExprToken* type = parameter->Child(kParameterType)) entry.type = NodeTypeDescriptor(*type);
    parameters_->push_back(std::move(entry));
  }
}

// The frame stays on blocks_ while this call runs. Declarations are validated in order, so each
// duplicate check sees only the earlier declarations of this block. The statement lists run after
// every declaration, so they can see all of the block's names.
void TKDBExprValidater::ValidateBlock(TKDBExprToken& block) {
  TBlockFrame frame;
  frame.node = &block;
  frame.label = block.Name();
  TStackEntry<TBlockFrame> entry(blocks_, frame);
  if (TKDBExprToken* declarations = block.Child(kBlockDeclarations)) {
    for (size_t i = 0; i < declarations->ChildCount(); ++i) {
      if (TKDBExprToken* declaration = declarations->Child(i)) ValidateDeclaration(*declaration, frame);
    }
  }
  // Every child from kBlockList onward is a statement list.
  for (size_t i = kBlockList; i < block.ChildCount(); ++i) ValidateList(block.Child(i));
}

// Duplicates are looked for only in this block's frame, so a nested block may reuse a name
// declared by an enclosing block.
void TKDBExprValidater::ValidateDeclaration(TKDBExprToken& declaration, TBlockFrame& frame) {
  if (declaration.Code() == dcCursor) {
    if (TKDBExprToken* statement = declaration.Child(kCursorStatement)) ResolveStatementName(*statement);
    if (Contains(frame.cursors, declaration.Name())) {
      Fail(declaration, "duplicate cursor declaration " + declaration.Name() + " found");
    }
    const TKDBExprToken* result = declaration.Child(kCursorReturn);
    // A block may declare at most one cursor WITH RETURN; a second one fails even when its name
    // differs.
    if (result != nullptr && result->Code() == ccWithReturn) {
      if (frame.has_result_cursor) Fail(declaration, "duplicate result cursor declaration " + declaration.Name() + " found");
      frame.has_result_cursor = true;
    }
    frame.cursors.push_back(declaration.Name());
    return;
  }
  const TKDBExprToken* names = declaration.Child(kDeclaredNames);
  if (names == nullptr) return;
  if (declaration.Code() == dcStatement) {
    for (size_t i = 0; i < names->ChildCount(); ++i) {
      const TKDBExprToken& name = *names->Child(i);
      if (Contains(frame.statements, name.Name())) Fail(name, "duplicate statement declaration " + name.Name() + " found");
      frame.statements.push_back(name.Name());
    }
    return;
  }
  // Variables: the default is evaluated before the names exist, so it cannot refer to them.
  TKDBScopeVariable variable;
  if (const TKDBExprToken* type = declaration.Child(kVariableType)) variable.type = NodeTypeDescriptor(*type);
  int64_t cardinality = 0;
  const TKDBExprToken* size = declaration.Child(kVariableCardinality);
  // Only an integer constant sets the cardinality; any other size expression leaves the variable's
  // default cardinality.
  if (size != nullptr && IntegerConstantValue(*size, &cardinality)) {
    variable.cardinality = static_cast<int32_t>(cardinality);
  }
  TKDBExprToken* default_value = declaration.Child(kVariableDefault);
  // The default is resolved once, and its assignment is recorded once for the whole declaration.
  // It is checked against the declared type only after the tree is typed.
  Resolve(default_value);
  AddAssignment(variable.type, default_value);
  // Each name gets its own copy of the same variable. The check also covers names added earlier in
  // this same list, so "DECLARE a, a INTEGER" fails at the second a.
  for (size_t i = 0; i < names->ChildCount(); ++i) {
    const TKDBExprToken& name = *names->Child(i);
    for (const TKDBScopeVariable& earlier : frame.variables) {
      if (SameText(earlier.name, name.Name())) Fail(name, "duplicate variable declaration " + name.Name() + " found");
    }
    variable.name = name.Name();
    frame.variables.push_back(variable);
  }
}

// A null list is a no-op.
void TKDBExprValidater::ValidateList(TKDBExprToken* list) {
  if (list == nullptr) return;
  for (size_t i = 0; i < list->ChildCount(); ++i) Resolve(list->Child(i));
}

// Codes without their own case have all of their children resolved generically.
void TKDBExprValidater::ValidateProcedural(TKDBExprToken& statement) {
  switch (statement.Code()) {
    case psScript: ValidateScript(statement); return;
    case psLoop:
    case psRepeat:
    case psWhile: ValidateLoop(statement); return;
    case psIterate:
    case psLeave: ValidateJump(statement); return;
    case psSet: ValidateSet(statement); return;
    case psFetch: ValidateFetch(statement); return;
    case psCall: ValidateCall(statement); return;
    case psRaise: ValidateRaise(statement); return;
    case psReturn: ValidateReturn(statement); return;
    case psCursorUpdate: {
      // Each "=" names a column by an expression's text and gives its value.
      Resolve(statement.Child(kStatementCursor));
      // Both sides of each "=" are resolved as plain children; no assignment is recorded for them.
      if (TKDBExprToken* assignments = statement.Child(kCursorUpdateAssignments)) {
        for (size_t i = 0; i < assignments->ChildCount(); ++i) {
          if (TKDBExprToken* assignment = assignments->Child(i)) ResolveChildren(*assignment);
        }
      }
      return;
    }
    default: ResolveChildren(statement); return;
  }
}

// The loop's frame is pushed before its children are resolved, so an ITERATE or LEAVE inside the
// loop finds it. Unlike a block, a loop frame holds no declarations.
void TKDBExprValidater::ValidateLoop(TKDBExprToken& loop) {
  TBlockFrame frame;
  frame.node = &loop;
  frame.loop = true;
  frame.label = loop.Name();
  TStackEntry<TBlockFrame> entry(blocks_, frame);
  ResolveChildren(loop);
}

void TKDBExprValidater::ValidateJump(TKDBExprToken& jump) {
  const bool iterate = jump.Code() == psIterate;
  // Fail does not return, so the code below can rely on at least one enclosing frame.
  if (blocks_.empty()) Fail(jump, "ITERATE or LEAVE not allowed outside of block");
  constexpr std::string_view kNotLooping = "ITERATE not allowed in non-looping statement block";
  // Without a label, LEAVE is always accepted. ITERATE passes if any enclosing frame is a loop,
  // not only the innermost one, so an ITERATE in a BEGIN block nested in a WHILE is valid.
  if (jump.Name().empty()) {
    // LEAVE ends the innermost block or loop; ITERATE needs an enclosing loop.
    if (!iterate) return;
    for (const TBlockFrame* frame : blocks_) {
      if (frame->loop) return;
    }
    Fail(jump, std::string(kNotLooping));
  }
  // With a label, frames are searched from innermost outward, and the first frame whose label
  // matches decides. An ITERATE that names a plain block fails, even if an outer loop has the same
  // label.
  for (size_t i = blocks_.size(); i-- > 0;) {
    const TBlockFrame& frame = *blocks_[i];
    if (!SameText(frame.label, jump.Name())) continue;
    if (iterate && !frame.loop) Fail(jump, std::string(kNotLooping));
    return;
  }
  Fail(jump, "the referenced label does not exist");
}

void TKDBExprValidater::ValidateSet(TKDBExprToken& set) {
  for (size_t i = 0; i < set.ChildCount(); ++i) {
    TKDBExprToken* assignment = set.Child(i);
    if (assignment == nullptr) continue;
    TKDBExprToken* target = assignment->Child(kAssignTarget);
    TKDBExprToken* value = assignment->Child(kAssignValue);
    if (target == nullptr || value == nullptr) continue;
    const std::optional<TKDBTypeDescriptor> type = ResolveTarget(*target);
    // No type means the target is a whole array.
    if (!type) {
      // A whole array takes only another array.
      Resolve(value);
      if (value->Kind() != nkArrayVariable) Fail(*value, "invalid array assignment");
      continue;
    }
    // An untyped "?" takes the target's type before it is resolved; if it were resolved first, it
    // would be left without a type.
    if (value->Kind() == nkDynamicParam && value->DataType() == TypeUnknown) SetNodeType(*value, *type);
    Resolve(value);
    AddAssignment(*type, value);
  }
}

// Only three kinds of target are assignable: unqualified names of variables or parameters, array
// elements, and OLDROW/NEWROW columns.
std::optional<TKDBTypeDescriptor> TKDBExprValidater::ResolveTarget(TKDBExprToken& target) {
  constexpr std::string_view kNotAssignable = "a value cannot be assigned to this column reference";
  switch (target.Kind()) {
    case nkColumn: {
      // A qualified name or "*" could only be a column, never a variable.
      if (!target.Correlation().empty() || target.Name() == "*") Fail(target, std::string(kNotAssignable));
      TKDBParamKind parameter_kind = pkUnknown;
      if (!ResolveVariable(target, &parameter_kind)) Fail(target, "the referenced variable does not exist");
      // Parameters of kind output or input-output may be assigned; input parameters may not.
      if (target.ObjectKind() == rkRoutineParameter && parameter_kind == pkInput) {
        Fail(target, "a value cannot be assigned to an INPUT parameter");
      }
      if (target.Kind() == nkArrayVariable) return std::nullopt;
      return NodeTypeDescriptor(target);
    }
    case nkArrayElement:
      ResolveArrayElement(target);
      return NodeTypeDescriptor(target);
    case nkRowVariable:
      ResolveRowVariable(target);
      return NodeTypeDescriptor(target);
    // Fail does not return, so no value is needed after this call.
    default:
      Fail(target, std::string(kNotAssignable));
  }
}

void TKDBExprValidater::ValidateFetch(TKDBExprToken& fetch) {
  Resolve(fetch.Child(kStatementCursor));
  Resolve(fetch.Child(kFetchDirection));
  TKDBExprToken* columns = fetch.Child(kFetchColumns);
  TKDBExprToken* into = fetch.Child(kFetchInto);
  // The counts are compared only when both lists are present; for example, three columns fetched
  // into two variables fail.
  if (columns != nullptr && into != nullptr && columns->ChildCount() != into->ChildCount()) {
    Fail(fetch, "the number of FETCH target variables does not match the number of columns");
  }
  Resolve(columns);
  if (into == nullptr) return;
  for (size_t i = 0; i < into->ChildCount(); ++i) {
    // Targets are only checked for being assignable here; no assignment is recorded, so their
    // types are not matched against the columns.
    if (TKDBExprToken* target = into->Child(i)) ResolveTarget(*target);
  }
}

void TKDBExprValidater::ValidateCall(TKDBExprToken& call) {
  const std::optional<TKDBScopeRoutine> routine = scope_.FindRoutine(call.Name(), false);
  // The arguments start at child 0 of the CALL node.
  if (!routine) Fail(call, FormatErrorText(emNotExists, {"procedure", call.Name()}));
  ResolveArguments(call, 0, *routine);
}

void TKDBExprValidater::ValidateRaise(TKDBExprToken& raise) {
  const TKDBExprToken* code = raise.Child(kRaiseCode);
  int64_t value = 0;
  // Only an integer-constant code is checked here: RAISE 9999 fails and RAISE 10000 passes, while
  // a computed code passes this step whatever its value.
  if (code != nullptr && IntegerConstantValue(*code, &value) && value < kMinUserErrorCode) {
    Fail(*code, "an invalid error code was specified, the error code must be greater than or equal to " +
                    std::to_string(kMinUserErrorCode));
  }
  ResolveChildren(raise);
}

void TKDBExprValidater::ValidateReturn(TKDBExprToken& ret) {
  TKDBExprToken* value = ret.Child(kStatementValue);
  Resolve(value);
  // The returned value is checked against a result type only inside a function definition.
  // Elsewhere it is only resolved.
  if (function_result_) AddAssignment(*function_result_, value);
}

}  // namespace kdb
