// The node tree of a parsed filter expression and its translation to an SQL
// condition. Every node owns its children. GenerateSQL appends the node's SQL
// to the text it is given and leaves in the node's flag (isFilterOk) whether
// that SQL is exact; a construct the database cannot express appends "1=1"
// (NotSupported) and clears the flag, so the condition selects a superset.
// Nodes are built by the parser for one host and live for one translation;
// they are not safe across threads and must not be copied.
#pragma once

#include <memory>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_velmorix/isam/filter/filterhost.h"

class tField;
class tRelationRef;

class tFilterElement {
 public:
  explicit tFilterElement(tFilterHost* host) : theFile(host) {}
  virtual ~tFilterElement() = default;
  tFilterElement(const tFilterElement&) = delete;
  tFilterElement& operator=(const tFilterElement&) = delete;

  tFilterHost* Host() const { return theFile; }
  virtual void GenerateSQL(velmorix::tString& out) {}
  // Collects comparisons of a variable with a constant (see tFLTMain).
  virtual void Analyze(tRelationRef* list) {}
  virtual msboolean IsSupported() { return true; }
  virtual msboolean IsFunction() { return false; }
  virtual msboolean IsInStr() { return false; }
  virtual msboolean isGE() { return false; }
  virtual msboolean isLE() { return false; }
  virtual msboolean isConst() { return false; }
  // True for nodes whose value is a truth value (comparisons, *NOT, *AND,
  // *OR, and parentheses around them).
  virtual msboolean IsCondition() { return false; }
  virtual void NotSupported(velmorix::tString& out);
  // The node where SQL wants a truth value: a value that is none (a
  // constant, a field, a call, arithmetic) would be refused by the database
  // and is left to the client instead.
  void GenerateCondition(velmorix::tString& out);
  // The table field the node stands for; null for constants and calls.
  virtual tField* GetField() { return nullptr; }
  virtual velmorix::tString Content() { return velmorix::tString(); }

  void Optimize(msboolean b) { optimized = b; }
  msboolean isOptimized() const { return optimized; }
  void FilterOk(msboolean b) { filterok = b; }
  msboolean isFilterOk() const { return filterok; }

 protected:
  tFilterHost* theFile;
  msboolean optimized = false;
  msboolean filterok = true;
};

using tFilterElementPtr = std::unique_ptr<tFilterElement>;

// One collected comparison: variable, operator node, constant. Refers to the
// nodes without owning them; an entry owns the entries after it.
class tRelationRef {
 public:
  tRelationRef() = default;
  virtual ~tRelationRef() = default;
  tRelationRef(const tRelationRef&) = delete;
  tRelationRef& operator=(const tRelationRef&) = delete;

  void Add(tFilterElement* var, tFilterElement* rel, tFilterElement* cons);
  // Marks both operators of every *GE/*LE pair over the same variable and the
  // same constant, so the pair is written as two equalities.
  void SmartOptimize();

  tFilterElement* variable = nullptr;
  tFilterElement* relation = nullptr;
  tFilterElement* constant = nullptr;
  std::unique_ptr<tRelationRef> next;
};

class tFLTMain : public tFilterElement {
 public:
  tFLTMain(tFilterHost* h, tFilterElementPtr e) : tFilterElement(h), expression(std::move(e)) {}
  void GenerateSQL(velmorix::tString& out) override;
  void Analyze(tRelationRef* list) override;
  tFilterElementPtr expression;
};

class tFLTOr : public tFilterElement {
 public:
  tFLTOr(tFilterHost* h, tFilterElementPtr l, tFilterElementPtr r)
      : tFilterElement(h), left(std::move(l)), right(std::move(r)) {}
  void GenerateSQL(velmorix::tString& out) override;
  msboolean IsCondition() override { return true; }
  tFilterElementPtr left, right;
};

class tFLTAnd : public tFilterElement {
 public:
  tFLTAnd(tFilterHost* h, tFilterElementPtr l, tFilterElementPtr r)
      : tFilterElement(h), left(std::move(l)), right(std::move(r)) {}
  void GenerateSQL(velmorix::tString& out) override;
  void Analyze(tRelationRef* list) override;
  msboolean IsCondition() override { return true; }
  tFilterElementPtr left, right;
};

class tFLTRelation : public tFilterElement {
 public:
  tFLTRelation(tFilterHost* h, tFilterElementPtr l, tFilterElementPtr op, tFilterElementPtr r)
      : tFilterElement(h), left(std::move(l)), relation(std::move(op)), right(std::move(r)) {}
  void GenerateSQL(velmorix::tString& out) override;
  void Analyze(tRelationRef* list) override;
  // Both operands supported, and neither is itself a condition: SQL does not
  // chain comparisons, so such a relation is not translated.
  msboolean IsSupported() override;
  msboolean IsCondition() override { return true; }
  tFilterElementPtr left, relation, right;
};

class tFLTLogicalNot : public tFilterElement {
 public:
  tFLTLogicalNot(tFilterHost* h, tFilterElementPtr e) : tFilterElement(h), expression(std::move(e)) {}
  void GenerateSQL(velmorix::tString& out) override;
  msboolean IsSupported() override { return expression->IsSupported(); }
  msboolean IsFunction() override { return expression->IsFunction(); }
  msboolean IsCondition() override { return true; }
  tFilterElementPtr expression;
};

// Comparison operators.
class tFLTEQ : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << " = "; }
};
class tFLTNE : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << " <> "; }
};
class tFLTLT : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << " < "; }
};
class tFLTGT : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << " > "; }
};
class tFLTLE : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << (optimized ? " = " : " <= "); }
  msboolean isLE() override { return true; }
};
class tFLTGE : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << (optimized ? " = " : " >= "); }
  msboolean isGE() override { return true; }
};
// Containment: written by the host's GetSQLContains, no SQL of its own.
class tFLTCT : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  msboolean IsInStr() override { return true; }
};

class tFLTSignOper : public tFilterElement {
 public:
  tFLTSignOper(tFilterHost* h, tFilterElementPtr s, tFilterElementPtr e)
      : tFilterElement(h), sign(std::move(s)), expression(std::move(e)) {}
  void GenerateSQL(velmorix::tString& out) override;
  tFilterElementPtr sign, expression;
};

class tFLTSignMinus : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { out << " - "; }
};

// Stands for the arithmetic and concatenation operators and the unary plus.
class tFLTDummy : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
};

class tNotSupported : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  msboolean IsSupported() override { return false; }
  void GenerateSQL(velmorix::tString& out) override { NotSupported(out); }
};

// Arithmetic and concatenation: never translated.
class tFLTMathOp : public tNotSupported {
 public:
  tFLTMathOp(tFilterHost* h, tFilterElementPtr l, tFilterElementPtr op, tFilterElementPtr r,
             tFilterElementPtr s = nullptr)
      : tNotSupported(h), left(std::move(l)), oper(std::move(op)), right(std::move(r)),
        sign(std::move(s)) {}
  tFilterElementPtr left, oper, right, sign;
};

class tFLTReal : public tFilterElement {
 public:
  tFLTReal(tFilterHost* h, const char* i, const char* f) : tFilterElement(h), integer(i), fract(f) {}
  void GenerateSQL(velmorix::tString& out) override;
  msboolean isConst() override { return true; }
  velmorix::tString Content() override;
  velmorix::tString integer, fract;
};

class tFLTNumber : public tFilterElement {
 public:
  tFLTNumber(tFilterHost* h, const char* n) : tFilterElement(h), number(n) {}
  void GenerateSQL(velmorix::tString& out) override { out << number; }
  msboolean isConst() override { return true; }
  velmorix::tString Content() override { return number; }
  velmorix::tString number;
};

class tFLTString : public tFilterElement {
 public:
  tFLTString(tFilterHost* h, const char* s) : tFilterElement(h), string(s) {}
  void GenerateSQL(velmorix::tString& out) override;
  msboolean isConst() override { return true; }
  velmorix::tString Content() override { return string; }
  velmorix::tString string;
};

class tFLTIdent : public tFilterElement {
 public:
  tFLTIdent(tFilterHost* h, const char* id) : tFilterElement(h), identifier(id) {}
  void GenerateSQL(velmorix::tString& out) override;
  tField* GetField() override;
  velmorix::tString Content() override { return identifier; }
  velmorix::tString identifier;
};

class tFLTNested : public tFilterElement {
 public:
  tFLTNested(tFilterHost* h, tFilterElementPtr e) : tFilterElement(h), expression(std::move(e)) {}
  void GenerateSQL(velmorix::tString& out) override;
  void Analyze(tRelationRef* list) override { expression->Analyze(list); }
  tField* GetField() override { return expression->GetField(); }
  msboolean IsSupported() override { return expression->IsSupported(); }
  msboolean IsFunction() override { return expression->IsFunction(); }
  msboolean IsCondition() override { return expression->IsCondition(); }
  tFilterElementPtr expression;
};

class tFLTSubs : public tFilterElement {
 public:
  tFLTSubs(tFilterHost* h, tFilterElementPtr f, tFilterElementPtr s, tFilterElementPtr l)
      : tFilterElement(h), field(std::move(f)), start(std::move(s)), len(std::move(l)) {}
  void GenerateSQL(velmorix::tString& out) override;
  tFilterElementPtr field, start, len;  // len may be null
};

class tFLTFunction : public tFilterElement {
 public:
  tFLTFunction(tFilterHost* h, const char* n, tFilterElementPtr p)
      : tFilterElement(h), name(n), param(std::move(p)) {}
  void GenerateSQL(velmorix::tString& out) override;
  msboolean IsFunction() override { return true; }
  msboolean IsSupported() override { return !param || param->IsSupported(); }
  // EMPTY(x) is translated as a comparison.
  msboolean IsCondition() override { return velmorix::_stricmp(name.Str(), "EMPTY") == 0; }
  velmorix::tString name;
  tFilterElementPtr param;  // null for a call without arguments
};

// One step of a call's left-nested argument list: param is the list so far
// (or the first argument), next the argument after it (may be null).
class tFLTParam : public tFilterElement {
 public:
  tFLTParam(tFilterHost* h, tFilterElementPtr p, tFilterElementPtr n)
      : tFilterElement(h), param(std::move(p)), next(std::move(n)) {}
  void GenerateSQL(velmorix::tString& out) override;
  tField* GetField() override { return param->GetField(); }
  msboolean IsFunction() override { return param->IsFunction(); }
  msboolean IsSupported() override {
    return param->IsSupported() && (!next || next->IsSupported());
  }
  tFilterElementPtr param, next;
};

// An argument left empty (F(,X) or F(X,)): it has no SQL, so the call that
// holds it is not translated.
class tFLTNoArgument : public tFilterElement {
 public:
  using tFilterElement::tFilterElement;
  void GenerateSQL(velmorix::tString& out) override { FilterOk(false); }
};
